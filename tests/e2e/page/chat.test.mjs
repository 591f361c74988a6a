// The chat workspace in the real window, with the real back end and the built agent runtime
// answering through an LLM provider stand-in on loopback: the wallet unlocked through the
// page's prompt, the runtime started, a reply shown and kept across a restart, a
// conversation renamed and deleted through the page's dialogs, and a file drop copied into
// the workspace. A drop reaches the page as the shell's "file-drop" event; the test sends
// that event itself, since a real drag between X clients cannot be made here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { anthropicEvents, anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { alive, pngStats, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const REPLY = 'Here is a greeting:\n```js\nconsole.log("hello from Kavrel");\n```\nAnything else?';
const RENAMED = 'Greeting plans';

// The provider's answer, in whichever form the runtime asked for.
function answer(request, text) {
  return request.body?.stream ? { events: anthropicEvents([text]) } : { json: anthropicMessage(text) };
}

async function shoot(app, name) {
  await app.waitForStill();
  const stats = pngStats(await app.screenshot(name));
  assert.ok(stats.colours > 2 && stats.otherPixels > 500, `${name} is blank: ${JSON.stringify(stats)}`);
  assert.deepEqual(await app.weakTexts(), [], `${name} has texts too faint to read`);
}

const agentBubbles = (app) =>
  app.driver.executeScript('return [...document.querySelectorAll("[data-role=agent]")].map((e) => e.innerText);');

async function waitForAgentText(app, text, timeout = 30000) {
  return waitFor(async () => (await agentBubbles(app)).find((t) => t.includes(text)), {
    timeout,
    what: `an agent message with ${JSON.stringify(text)}`,
  });
}

// Opens the context menu of the sidebar entry titled `title` and picks `item`. The right
// click is sent as the browser's own "contextmenu" event: WebKitWebDriver's context click
// also sends two left clicks, and a click anywhere closes the menu again at once.
// The stored conversation once `ready` holds of it (the store is read again until then).
async function storedWhen(app, id, ready) {
  let stored;
  await waitFor(
    async () => {
      stored = (await app.invoke('load_conversation_cmd', { id })).ok;
      return stored && ready(stored);
    },
    { what: 'the conversation to be stored' },
  );
  return stored;
}

async function entryMenu(app, title, item) {
  const entry = await app.element(
    `//aside[@aria-label='Conversations']//li//button[.//span[normalize-space()='${title}']]`,
  );
  await app.driver.executeScript(
    `const entry = arguments[0];
    const r = entry.getBoundingClientRect();
    entry.dispatchEvent(new MouseEvent('contextmenu', {
      bubbles: true, cancelable: true, button: 2, clientX: r.left + 40, clientY: r.top + 10 }));`,
    entry,
  );
  await app.clickButton(item, { within: "//div[@role='menu']" });
}

async function answerDialog(app, { text } = {}) {
  if (text !== undefined) {
    const field = await app.element("//form[@role='dialog']//input");
    await field.clear();
    await field.sendKeys(text);
  }
  await app.clickButton('OK', { within: "//form[@role='dialog' or @role='alertdialog']" });
}

// Sends the shell's drop event for `file` at the centre of the element found by `xpath`.
async function dropOver(app, xpath, file) {
  const element = await app.element(xpath);
  await app.driver.executeScript(
    `const [element, file] = arguments;
    const r = element.getBoundingClientRect();
    window.dispatchEvent(new CustomEvent('orvane-event', {
      detail: { name: 'file-drop', payload: { paths: [file], x: r.left + r.width / 2, y: r.top + r.height / 2 } },
    }));`,
    element,
    file,
  );
}

// The runtime of a run that ended must not outlive the test.
async function ended(pid) {
  await waitFor(() => !alive(pid), { timeout: 15000, what: `process ${pid} to end` }).catch(() => {
    if (alive(pid)) process.kill(pid, 'SIGKILL');
  });
}

test('chatting with the agent in the workspace', { timeout: 150000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const folders = await setUpFolders({ model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-chat-key' });
  const env = fake.env();
  const runtimes = [];
  t.after(() => runtimes.forEach((pid) => alive(pid) && process.kill(pid, 'SIGKILL')));
  let conversationId;

  await t.test('first run: unlock, reply, rename, drop', async (t) => {
    const app = await startApp({ ...folders, env });
    try {
      await app.useTheme('light');
      await app.waitForPath('/workspace');

      await t.test('a wrong wallet password is said and asked again; the right one starts the runtime', async () => {
        await app.waitForText('Enter your wallet password to start the agent:');
        // The navigation bar's dot follows the runtime: stopped while the wallet is locked.
        await app.element("//*[@aria-label='Agent stopped' and @data-status='stopped']");
        const field = await app.element("//form[@role='dialog']//input[@type='password']");
        await field.sendKeys('not the password');
        await answerDialog(app);
        await app.waitForText('Decryption failed - wrong password?\nEnter your wallet password to start the agent:');
        assert.equal((await app.invoke('get_agent_status')).ok.running, false);

        const status = await app.unlockAgent(folders.password);
        runtimes.push(status.pid);
        assert.ok(alive(status.pid));
        await app.element("//*[@aria-label='Agent running' and @data-status='running']");
      });

      await t.test('a message is answered through the provider, shown and stored', async () => {
        fake.reply((request) => answer(request, REPLY));
        conversationId = (await app.invoke('get_active_conversation')).ok;
        assert.ok(conversationId, 'the workspace opened a conversation');
        const composer = await app.element("//textarea[@aria-label='Message']");
        await composer.sendKeys('Please write me a greeting');
        await app.clickButton('Send');
        const shown = await waitForAgentText(app, 'Anything else?');
        assert.ok(shown.includes('console.log("hello from Kavrel");'), shown);
        assert.ok(!shown.includes('```'), 'the fences are not shown');
        await app.element("//*[@data-role='agent']//button[normalize-space()='Copy']");

        const request = fake.requests.find((r) => r.style === 'anthropic');
        assert.ok(JSON.stringify(request.body.messages).includes('Please write me a greeting'));
        // The page shows the reply first and saves it a moment later.
        const stored = await storedWhen(app, conversationId, (c) => c.messages.length === 2);
        assert.deepEqual(
          stored.messages.map((m) => [m.role, m.content]),
          [
            ['user', 'Please write me a greeting'],
            ['assistant', REPLY],
          ],
        );
        await shoot(app, 'chat-conversation-light');
      });

      await t.test("the conversation is renamed through the page's prompt", async () => {
        const before = (await app.invoke('list_conversations_cmd')).ok.find((c) => c.id === conversationId);
        assert.ok(before, "the sidebar's list holds the conversation");
        await entryMenu(app, before.title, '✏️ Rename');
        await app.waitForText('Rename conversation:');
        await answerDialog(app, { text: `  ${RENAMED}  ` });
        await app.waitForText('Conversation renamed');
        await app.element(`//aside[@aria-label='Conversations']//span[normalize-space()='${RENAMED}']`);
        const list = (await app.invoke('list_conversations_cmd')).ok;
        assert.equal(list.find((c) => c.id === conversationId)?.title, RENAMED);
      });

      await t.test('a file dropped on the chat panel is copied into the workspace and analysed', async () => {
        const source = path.join(folders.root, 'dropped', 'notes.md');
        mkdirSync(path.dirname(source), { recursive: true });
        writeFileSync(source, '# Notes\nBuy tangerines.\n');
        const workspace = (await app.invoke('get_workspace_path')).ok;
        const copy = path.join(workspace, 'notes.md');
        fake.reply((request) => answer(request, 'The notes ask for tangerines.'));

        // A type the agent cannot read is refused before anything is copied.
        const refused = path.join(path.dirname(source), 'report.docx');
        writeFileSync(refused, 'not really a document');
        await dropOver(app, "//section[@aria-label='Chat']", refused);
        await app.waitForText('File type not supported: report.docx');
        await answerDialog(app);
        assert.equal(existsSync(path.join(workspace, 'report.docx')), false);

        // Outside the chat panel (over the sidebar) the drop is not the chat's.
        await dropOver(app, "//aside[@aria-label='Conversations']", source);
        await dropOver(app, "//section[@aria-label='Chat']", source);
        await waitForAgentText(app, 'The notes ask for tangerines.');
        await app.waitForText("I've attached a file: notes.md");
        assert.equal(readFileSync(copy, 'utf8'), '# Notes\nBuy tangerines.\n');
        const analysis = fake.requests.filter((r) => JSON.stringify(r.body).includes(`Analyze this file: ${copy}`));
        assert.equal(analysis.length, 1, 'one analysis request, for the drop over the chat panel');
      });

      await t.test('notifications leave the composer free: Send takes the click while they show', async () => {
        // Each new conversation is told in a notification.
        await app.dismissNotifications();
        for (let i = 0; i < 3; i++) {
          await app.driver.actions().keyDown(Key.CONTROL).sendKeys('n').keyUp(Key.CONTROL).perform();
          await waitFor(async () => (await app.driver.findElements({ css: '[data-toast-type]' })).length > i, {
            what: `notification ${i + 1}`,
          });
        }
        fake.reply((request) => answer(request, 'Sent past the notifications.'));
        const composer = await app.element("//textarea[@aria-label='Message']");
        await composer.sendKeys('Can you hear me?');
        const send = await app.element("//button[normalize-space()='Send' and not(@disabled)]");
        const bar = await send.findElement({ xpath: '..' });
        assert.deepEqual(await app.notificationsOver(bar), [], 'a notification covers the composer');
        await app.clickWhereShown(send);
        await waitForAgentText(app, 'Sent past the notifications.');
        await app.dismissNotifications();
      });

      await t.test('the workspace is drawn in the dark theme too', async () => {
        await app.clickButton('🌙');
        await app.element("//button[@title='Switch to light mode']");
        await shoot(app, 'chat-conversation-dark');
      });

      const { status } = await app.closeWindow();
      assert.equal(status, 0);
      // The runtime leaves once the application, its reader, has gone.
      await ended(runtimes[0]);
    } finally {
      await app.stop();
    }
  });

  await t.test('second run: the stored reply is shown again, and the conversation is deleted', async () => {
    const app = await startApp({ ...folders, env });
    try {
      await app.waitForPath('/workspace');
      runtimes.push((await app.unlockAgent(folders.password)).pid);

      const entry = await app.element(
        `//aside[@aria-label='Conversations']//li[.//span[normalize-space()='${RENAMED}']]`,
      );
      await entry.click();
      await waitForAgentText(app, 'Anything else?');
      await app.waitForText('Please write me a greeting');
      await shoot(app, 'chat-after-restart-dark');

      // The runtime started in this run answers too; Enter sends.
      fake.reply((request) => answer(request, 'You are welcome.'));
      await (await app.element("//textarea[@aria-label='Message']")).sendKeys('Thanks!', Key.ENTER);
      await waitForAgentText(app, 'You are welcome.');
      const stored = await storedWhen(app, conversationId, (c) => c.messages.at(-1)?.role === 'assistant');
      assert.deepEqual(stored.messages.map((m) => m.content).slice(-2), ['Thanks!', 'You are welcome.']);

      await entryMenu(app, RENAMED, '🗑️ Delete');
      await app.waitForText('Delete this conversation? This cannot be undone.');
      await answerDialog(app);
      await app.waitForText('Conversation deleted');
      await waitFor(async () => !(await app.text()).includes(RENAMED), { what: 'the entry to go' });
      const list = (await app.invoke('list_conversations_cmd')).ok;
      assert.equal(
        list.some((c) => c.id === conversationId),
        false,
      );
      assert.deepEqual(await app.invoke('load_conversation_cmd', { id: conversationId }).then((a) => 'err' in a), true);
      // The deleted conversation was the open one, so a new one is open now.
      const active = (await app.invoke('get_active_conversation')).ok;
      assert.ok(active && active !== conversationId);

      assert.deepEqual(await app.invoke('stop_agent'), { ok: null });
      const { status } = await app.closeWindow();
      assert.equal(status, 0);
      await ended(runtimes[1]);
    } finally {
      await app.stop();
    }
  });
});
