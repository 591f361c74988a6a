// The message pane in the real window, from the keyboard alone and as a screen reader is told
// it: a stored conversation of 300 messages read to its first message and back to its last
// with PageUp, PageDown, Home and End; a control inside a conversation of 2,000 messages that
// keeps the focus however far the pane is scrolled from it; and the roles, names and live
// region that the page's accessibility tree holds for the chat, with a reply that arrives in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Key } from 'selenium-webdriver';
import { anthropicEvents, anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { messageText, writeLongConversation } from '../../support/long_conversation.mjs';
import { alive, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

// What the message area holds, where it is scrolled to and what has the focus.
const PANE = `const area = document.querySelector('[data-testid=message-area]');
  const drawn = [...area.querySelectorAll('[data-role]')];
  const box = area.getBoundingClientRect();
  const seen = drawn.filter((b) => b.getBoundingClientRect().bottom > box.top + 1 && b.getBoundingClientRect().top < box.bottom - 1);
  const focused = document.activeElement;
  return {
    onTop: seen[0]?.innerText ?? '',
    atBottom: seen.at(-1)?.innerText ?? '',
    atEnd: area.scrollHeight - area.scrollTop - area.clientHeight <= 2,
    atTop: area.scrollTop === 0,
    top: area.scrollTop,
    focus: focused === area ? 'pane' : focused === document.body || !focused ? 'body' : focused.innerText?.trim() || focused.tagName,
    focusInPane: area.contains(focused),
  };`;

test('the message pane is read from the keyboard and told to a screen reader', { timeout: 300000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const folders = await setUpFolders();
  writeLongConversation(folders.appData, 300, 'Three hundred', { code: false });
  writeLongConversation(folders.appData, 2000, 'Two thousand');
  let runtime;
  t.after(() => runtime && alive(runtime) && process.kill(runtime, 'SIGKILL'));
  const app = await startApp({ ...folders, env: fake.env() });
  const pane = () => app.driver.executeScript(PANE);
  const open = async (title, count, code) => {
    await (await app.element(`//aside[@aria-label='Conversations']//button[.//span[.='${title}']]`)).click();
    await waitFor(async () => (await pane()).atBottom.startsWith(messageText(count - 1, { code })), {
      what: `the last of ${count} messages`,
    });
    await waitFor(async () => (await pane()).atEnd, { what: 'the pane to end at its last message' });
  };
  // The pane once it has stopped scrolling and the messages in view are drawn, as a reader sees it.
  const settled = async () => {
    let was = await pane();
    for (;;) {
      await sleep(100);
      const now = await pane();
      if (now.top === was.top && now.onTop !== '' && now.onTop === was.onTop) return now;
      was = now;
    }
  };
  // Presses `key`; answers the pane once it has stopped scrolling, or, given `until`, once that
  // holds of it: the messages at either end are drawn a moment after the scroll gets there.
  const pressed = async (key, until) => {
    await app.press(key);
    if (!until) return settled();
    let now;
    return waitFor(async () => until((now = await pane())) && now, { what: 'the pane to get there' }).catch((error) =>
      assert.fail(`${error.message}: ${JSON.stringify(now)}`),
    );
  };
  // Shift+Tab from the composer; answers what took the focus.
  const backFromComposer = async () => {
    await (await app.element("//textarea[@aria-label='Message']")).click();
    await app.pressWith(Key.SHIFT, Key.TAB);
    return (await pane()).focus;
  };
  // Presses `key` until `done` holds of the pane; answers how many presses it took.
  const pressUntil = async (key, done, what, max = 400) => {
    for (let i = 1; i <= max; i++) {
      const now = await pressed(key);
      if (done(now)) return i;
      assert.equal(now.focus, 'pane', `the focus left the pane after ${i} presses of ${what}`);
    }
    assert.fail(`${max} presses of ${what} never got there: ${JSON.stringify(await pane())}`);
  };
  try {
    await app.waitForPath('/workspace');
    runtime = (await app.unlockAgent(folders.password)).pid;

    const first = messageText(0, { code: false });
    const last = messageText(299, { code: false });
    await t.test(
      '300 messages: Shift+Tab from the composer reaches the pane, Home and End go to either end',
      async () => {
        await open('Three hundred', 300, false);
        assert.equal(await backFromComposer(), 'pane');
        const top = await pressed(Key.HOME, (p) => p.atTop && p.onTop.startsWith(first));
        assert.equal(top.focus, 'pane');
        const end = await pressed(Key.END, (p) => p.atEnd && p.atBottom.startsWith(last));
        assert.equal(end.focus, 'pane');
      },
    );

    await t.test('300 messages: PageUp goes to the first and PageDown back to the last', async () => {
      const up = await pressUntil(Key.PAGE_UP, (p) => p.atTop && p.onTop.startsWith(first), 'PageUp');
      assert.ok(up > 1, `${up} presses`);
      await pressUntil(Key.PAGE_DOWN, (p) => p.atEnd && p.atBottom.startsWith(last), 'PageDown');
    });

    await t.test('2,000 messages: a focused "Copy" keeps the focus while Home and End scroll far from it', async () => {
      await open('Two thousand', 2000, true);
      assert.equal(await backFromComposer(), 'Copy');
      const top = await pressed(Key.HOME, (p) => p.atTop && p.onTop.startsWith(messageText(0)));
      assert.equal(top.focus, 'Copy');
      assert.ok(top.focusInPane);
      assert.ok((await pressed(Key.PAGE_DOWN)).top > 0, 'PageDown scrolls the pane');
      const end = await pressed(Key.END, (p) => p.atEnd);
      assert.equal(end.focus, 'Copy');
    });

    await t.test('the page tells who said each message and when, under a heading, in a live log', async () => {
      const heading = await app.element("//h2[normalize-space()='Chat with Kavrel']");
      assert.equal(await heading.getAriaRole(), 'heading');
      const log = await app.element("//*[@data-testid='message-area']");
      assert.equal(await log.getAriaRole(), 'log');
      assert.equal(await log.getAccessibleName(), 'Messages');
      const messages = await log.findElements({ css: '[data-role]' });
      assert.ok(messages.length > 2);
      for (const message of messages.slice(-2)) {
        assert.equal(await message.getAriaRole(), 'article');
        const said = await message.getAccessibleName();
        const speaker = (await message.getAttribute('data-role')) === 'user' ? 'You' : 'Kavrel';
        const time = await (await message.findElement({ css: '.chat-time' })).getText();
        assert.equal(said, `${speaker}, ${time}`);
      }

      fake.reply((request) =>
        request.body?.stream ? { events: anthropicEvents(['Heard you.']) } : { json: anthropicMessage('Heard you.') },
      );
      const composer = await app.element("//textarea[@aria-label='Message']");
      await composer.sendKeys('Are you there?', Key.ENTER);
      const reply = await app.element(
        "//*[@data-testid='message-area' and @role='log']//*[@data-role='agent'][starts-with(normalize-space(), 'Heard you.')]",
        { timeout: 60000 },
      );
      assert.match(await reply.getAccessibleName(), /^Kavrel, /);
    });
  } finally {
    await app.stop();
  }
});
