// A stored conversation of 2,000 messages in the real window: it opens at its last message
// with only the messages near the view in the page, takes typed text and a send, shows the
// agent's reply last, and scrolls back to its first message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { anthropicEvents, anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { messageText, writeLongConversation } from '../../support/long_conversation.mjs';
import { alive, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const COUNT = 2000;

// What the message area holds and where it is scrolled to.
const AREA = `const area = document.querySelector('[data-testid=message-area]');
  const drawn = [...area.querySelectorAll('[data-role]')];
  const box = area.getBoundingClientRect();
  const top = drawn.find((b) => b.getBoundingClientRect().bottom > box.top + 1);
  return {
    drawn: drawn.length,
    first: drawn[0]?.innerText ?? '',
    last: drawn.at(-1)?.innerText ?? '',
    onTop: top?.innerText ?? '',
    atEnd: area.scrollHeight - area.scrollTop - area.clientHeight <= 2,
    atTop: area.scrollTop === 0,
  };`;

test(
  'a conversation of 2,000 messages opens, takes a message and scrolls to its first',
  { timeout: 180000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    const folders = await setUpFolders();
    const id = writeLongConversation(folders.appData, COUNT, 'A long talk');
    let runtime;
    t.after(() => runtime && alive(runtime) && process.kill(runtime, 'SIGKILL'));
    const app = await startApp({ ...folders, env: fake.env() });
    try {
      await app.waitForPath('/workspace');
      runtime = (await app.unlockAgent(folders.password)).pid;
      const area = () => app.driver.executeScript(AREA);

      await t.test('it opens at its last message, with only those near the view in the page', async () => {
        await (await app.element("//aside[@aria-label='Conversations']//button[.//span[.='A long talk']]")).click();
        const shown = await waitFor(
          async () => ((await area()).last.startsWith(`message ${COUNT - 1}:`) ? area() : null),
          {
            what: 'the last message',
          },
        );
        await waitFor(async () => (await area()).atEnd, { what: 'the list to end at its last message' });
        assert.ok(shown.drawn < 100, `${shown.drawn} messages in the page`);
      });

      await t.test('typed text and a send reach the conversation, and the reply is shown last', async () => {
        fake.reply((request) =>
          request.body?.stream
            ? { events: anthropicEvents(['Read it all.']) }
            : { json: anthropicMessage('Read it all.') },
        );
        const composer = await app.element("//textarea[@aria-label='Message']");
        await composer.sendKeys('Sum up this long talk');
        assert.equal(await composer.getAttribute('value'), 'Sum up this long talk');
        await app.clickButton('Send');
        await waitFor(async () => (await area()).last.startsWith('Read it all.'), { what: 'the reply, last' });
        await waitFor(async () => (await area()).atEnd, { what: 'the list to end at the reply' });
        await waitFor(
          async () => {
            const stored = (await app.invoke('load_conversation_cmd', { id })).ok;
            return stored?.messages.length === COUNT + 2 && stored.messages.at(-1).content === 'Read it all.';
          },
          { what: 'both messages stored' },
        );
      });

      await t.test('scrolled up all the way, it shows its first message at the top', async () => {
        // As a wheel does it: a view's height at a time, each step drawn before the next.
        await waitFor(
          async () => {
            await app.driver.executeScript(
              `const area = document.querySelector('[data-testid=message-area]');
             area.scrollTop -= area.clientHeight;`,
            );
            return (await area()).atTop;
          },
          { timeout: 120000, interval: 0, what: 'the top of the conversation' },
        );
        // The first messages are drawn a moment after the scroll has reached the top; their
        // place is kept for them meanwhile.
        let seen;
        const top = await waitFor(
          async () => {
            seen = await area();
            return seen.first === seen.onTop && seen.first.startsWith(messageText(0)) ? seen : null;
          },
          { what: 'the first message drawn at the top' },
        ).catch((error) => assert.fail(`${error.message}; at the top: ${seen.onTop}`));
        assert.ok(top.drawn < 100, `${top.drawn} messages in the page`);
      });
    } finally {
      await app.stop();
    }
  },
);
