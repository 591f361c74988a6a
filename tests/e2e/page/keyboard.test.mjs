// The page driven from the keyboard alone in the real window, as a user who uses no pointer:
// the wizard to the first reply, a conversation opened, renamed and deleted, each dialog
// opened and closed; the wallet's password question holding the keyboard, so that nothing
// typed reaches the chat behind it; and the wizard's error brought into the 1280 × 800 window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Key } from 'selenium-webdriver';
import { startFakeProvider } from '../../support/fake_provider.mjs';
import { tempHome } from '../../support/harness.mjs';
import { alive, pngStats, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const PASSWORD = 'keyboard wallet 42';
const DIALOG = "//*[@role='dialog' or @role='alertdialog']";

// What has the focus: its tag, text, a few attributes, whether it sits in a dialog, and
// whether a ring shows it.
function focused(app) {
  return app.driver.executeScript(`const e = document.activeElement;
    if (!e || e === document.body) return { tag: 'BODY' };
    const style = getComputedStyle(e);
    const dialog = e.closest('[role=dialog], [role=alertdialog]');
    return {
      tag: e.tagName,
      text: (e.innerText ?? '').trim(),
      label: e.getAttribute('aria-label'),
      type: e.getAttribute('type'),
      role: e.getAttribute('role'),
      popup: e.getAttribute('aria-haspopup'),
      current: e.getAttribute('aria-current'),
      id: e.id,
      dialog: dialog?.getAttribute('aria-label') ?? null,
      // The outline's width eases in (slowly on a busy machine); its style is there at once.
      // A text field's ring is a shadow.
      ring: style.outlineStyle !== 'none'
        || (['INPUT', 'TEXTAREA'].includes(e.tagName) && style.boxShadow !== 'none'),
    };`);
}

// The focused control once its ring has eased in (buttons ease every property over 0.15 s).
async function settled(app) {
  await sleep(300);
  return focused(app);
}

// Presses Tab (Shift+Tab with `back`) until `wanted` holds of the focused control; answers it.
async function tabTo(app, what, wanted, { back = false, max = 60 } = {}) {
  const seen = [];
  for (let i = 0; i < max; i++) {
    if (back) await app.pressWith(Key.SHIFT, Key.TAB);
    else await app.press(Key.TAB);
    const now = await focused(app);
    if (wanted(now)) return settled(app);
    seen.push(now.text?.slice(0, 20) || now.label || now.tag);
  }
  assert.fail(`Tab never reached ${what}; it went through ${JSON.stringify(seen)}`);
}

const labelled = (text) => (f) => f.text === text || f.label === text;

// Presses Tab `times` times and answers the dialog each stop was in.
async function tabStops(app, times) {
  const stops = [];
  for (let i = 0; i < times; i++) {
    await app.press(Key.TAB);
    const now = await focused(app);
    stops.push(now.dialog);
  }
  return stops;
}

async function dialogsShown(app) {
  return (await app.driver.findElements({ xpath: DIALOG })).length;
}

// Opens a dialog from the focused control with Enter, walks round it with Tab, closes it with
// Escape and answers the control that has the focus then.
async function roundTrip(app, name) {
  await app.press(Key.ENTER);
  await app.element(`//*[@role='dialog' and @aria-label=${JSON.stringify(name)}]`);
  assert.equal((await focused(app)).dialog, name, `the dialog ${name} takes the focus`);
  assert.deepEqual(await tabStops(app, 12), Array(12).fill(name), `Tab stays inside ${name}`);
  await app.press(Key.ESCAPE);
  await waitFor(async () => (await dialogsShown(app)) === 0, { what: `Escape to close ${name}` });
  return settled(app);
}

const agentRunning = (app) =>
  waitFor(
    async () => {
      const answer = await app.invoke('get_agent_status');
      return answer.ok?.running === true && answer.ok;
    },
    { timeout: 30000, what: 'the agent runtime to run' },
  );

async function shoot(app, name) {
  await app.waitForStill();
  const stats = pngStats(await app.screenshot(name));
  assert.ok(stats.colours > 2 && stats.otherPixels > 500, `${name} is blank: ${JSON.stringify(stats)}`);
  assert.deepEqual(await app.weakTexts(), [], `${name} has texts too faint to read`);
}

// Goes to another view the way the router does, without a click or a key (no key reaches the
// page while the password question is open).
const route = (app, to) =>
  app.driver.executeScript(
    "history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));",
    to,
  );

test('the page from the keyboard alone', { timeout: 300000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const runtimes = [];
  t.after(() => runtimes.forEach((pid) => alive(pid) && process.kill(pid, 'SIGKILL')));

  await t.test('from the wizard to the first reply, then conversations and dialogs', async (t) => {
    const app = await startApp({ ...tempHome(), env: fake.env() });
    try {
      await app.waitForPath('/setup');
      await app.waitForText("Let's get you set up");

      await t.test("the wizard's steps go by Tab, Space and Enter, with a ring on each control", async () => {
        // The rings are told once the steps are walked, so that a missing one stops nothing.
        const rings = {};
        rings['Get Started →'] = (await tabTo(app, 'Get Started', labelled('Get Started →'))).ring;
        await app.press(Key.ENTER);
        // (Step 1 names the provider step too: the step's own lead tells it is there.)
        await app.waitForText('Kavrel needs an AI model to think.');
        rings['Ollama (Free)'] = (await tabTo(app, 'Ollama', (f) => f.text.startsWith('Ollama (Free)'))).ring;
        await app.press(Key.SPACE);
        const model = await tabTo(app, 'the model list', (f) => f.id === 'setup-model');
        assert.equal(model.tag, 'SELECT');
        rings['the model drop-down'] = model.ring;
        await tabTo(app, 'Continue', labelled('Continue →'));
        await app.press(Key.ENTER);
        await app.waitForText('Each distro comes pre-configured');
        await tabTo(app, 'Continue', labelled('Continue →'));
        await app.press(Key.ENTER);
        await app.waitForText('Kavrel is ready!');
        assert.deepEqual(
          rings,
          { 'Get Started →': true, 'Ollama (Free)': true, 'the model drop-down': true },
          'each control shows its focus',
        );
      });

      await t.test('finishing without a password shows why in the window, with the focus in the field', async () => {
        // The step opens at its top, its fields below the window's edge; the finishing button
        // stays in view at the bottom, and is clicked there.
        await app.waitForStill();
        const finish = await app.element("//button[normalize-space()='Open Kavrel →']");
        await app.clickWhereShown(finish);
        await app.waitForText('Enter a password for your wallet.');
        await app.waitForStill();
        const seen = await app.driver.executeScript(`
          const error = [...document.querySelectorAll('[role=alert]')].find((e) => e.textContent === 'Enter a password for your wallet.');
          const r = error.getBoundingClientRect();
          const shown = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
          return { window: [innerWidth, innerHeight], inView: r.top >= 0 && r.bottom <= innerHeight, uncovered: error.contains(shown) };`);
        assert.deepEqual(seen, { window: [1280, 800], inView: true, uncovered: true });
        const field = await focused(app);
        assert.equal(field.type, 'password', 'the password field has the focus');
        await shoot(app, 'keyboard-wizard-error-light');
      });

      await t.test('Enter in the confirm-password field finishes the wizard', async () => {
        await app.press(PASSWORD);
        await tabTo(app, 'the confirm field', (f) => f.type === 'password');
        await app.press(PASSWORD, Key.ENTER);
        await app.waitForPath('/workspace', 30000);
        runtimes.push((await agentRunning(app)).pid);
      });

      await t.test('a message typed and sent with Enter is answered', async () => {
        await app.waitForText('New conversation started');
        await tabTo(app, 'the composer', (f) => f.label === 'Message');
        await app.press('Hello by keyboard', Key.ENTER);
        await waitFor(async () => (await app.text()).includes('Hello, world'), { timeout: 30000, what: 'the reply' });
      });

      let renamedId;
      await t.test('a conversation is renamed from its menu, opened and deleted by keyboard', async () => {
        renamedId = (await app.invoke('get_active_conversation')).ok;
        await app.dismissNotifications();
        const entry = await tabTo(app, 'the open conversation', (f) => f.current === 'true', { back: true });
        assert.equal(entry.tag, 'BUTTON');
        assert.ok(entry.ring, 'the entry shows its focus');
        await shoot(app, 'keyboard-sidebar-light');

        await app.pressWith(Key.SHIFT, Key.F10);
        await app.element("//*[@role='menu']");
        assert.equal((await focused(app)).text, '✏️ Rename');
        await app.press(Key.ENTER);
        await app.waitForText('Rename conversation:');
        assert.equal((await focused(app)).dialog, 'Rename conversation:');
        await app.press('Keyboard plans', Key.ENTER);
        await app.waitForText('Conversation renamed');
        await app.element("//aside[@aria-label='Conversations']//span[normalize-space()='Keyboard plans']");
        assert.equal((await focused(app)).current, 'true', 'the focus is back on the entry');

        await tabTo(app, 'New Conversation', labelled('+ New Conversation'), { back: true });
        await app.press(Key.ENTER);
        await waitFor(async () => (await app.invoke('get_active_conversation')).ok !== renamedId, {
          what: 'a new conversation',
        });
        await waitFor(async () => !(await app.text()).includes('Hello by keyboard'), {
          what: 'the new conversation to show',
        });

        await tabTo(app, 'the renamed entry', (f) => f.tag === 'BUTTON' && f.text.startsWith('Keyboard plans'));
        await app.press(Key.ENTER);
        await app.waitForText('Hello by keyboard');
        assert.equal((await app.invoke('get_active_conversation')).ok, renamedId);

        await app.pressWith(Key.SHIFT, Key.F10);
        await app.element("//*[@role='menu']");
        await app.press(Key.ARROW_DOWN);
        assert.equal((await focused(app)).text, '🗑️ Delete');
        await app.press(Key.ENTER);
        await app.waitForText('Delete this conversation? This cannot be undone.');
        assert.equal((await focused(app)).text, 'Cancel', 'the question opens on its safe answer');
        await app.press(Key.TAB);
        assert.equal((await focused(app)).text, 'OK');
        await app.press(Key.ENTER);
        await app.waitForText('Conversation deleted');
        const list = (await app.invoke('list_conversations_cmd')).ok;
        assert.equal(
          list.some((c) => c.id === renamedId),
          false,
        );
        assert.notEqual((await focused(app)).tag, 'BODY', 'the focus stays in the page');
      });

      await t.test("the settings view's dialogs open and close by keyboard and hold Tab", async () => {
        await tabTo(app, 'Settings', labelled('Settings'));
        await app.press(Key.ENTER);
        await app.waitForPath('/settings');
        await app.waitForText('MCP Servers');

        await tabTo(app, 'Add Server', labelled('+ Add Server'));
        assert.deepEqual(await roundTrip(app, 'Add MCP Server').then((f) => f.text), '+ Add Server');

        const row = await tabTo(app, "a server's row", (f) => f.popup === 'dialog' && f.text.startsWith('filesystem'));
        assert.ok(row.ring, 'the server row shows its focus');
        const back = await roundTrip(app, 'filesystem');
        assert.equal(back.popup, 'dialog', 'the focus is back on the row');
        assert.ok(back.text.startsWith('filesystem'));
      });

      await t.test('the suite-details dialog opens and closes by keyboard and holds Tab', async () => {
        await app.open('/marketplace');
        await app.waitForText('View Details');
        const { ok: suites } = await app.invoke('list_marketplace_suites');
        await tabTo(app, 'View Details', labelled('View Details'));
        assert.equal((await roundTrip(app, suites[0].name)).text, 'View Details');
      });

      await t.test('the focus rings show in the dark theme too', async () => {
        await app.useTheme('dark');
        await app.open('/workspace');
        await app.waitForText('+ New Conversation');
        const entry = await tabTo(app, 'a conversation', (f) => f.tag === 'BUTTON' && f.current === 'true');
        assert.ok(entry.ring);
        await shoot(app, 'keyboard-sidebar-dark');
      });
    } finally {
      await app.stop();
    }
  });

  await t.test("the wallet's password question holds the keyboard", async () => {
    const folders = await setUpFolders({ password: PASSWORD, model: 'anthropic/claude-keyboard' });
    const app = await startApp({ ...folders, env: fake.env() });
    try {
      await app.useTheme('light');
      await app.waitForPath('/workspace');
      const question = 'Enter your wallet password to start the agent:';
      await app.waitForText(question);
      assert.equal((await focused(app)).type, 'password', 'the question takes the focus');

      // Tab and Shift+Tab go round the question and never reach the page behind it.
      assert.deepEqual(await tabStops(app, 14), Array(14).fill(question));
      for (let i = 0; i < 3; i++) await app.pressWith(Key.SHIFT, Key.TAB);
      assert.equal((await focused(app)).dialog, question);

      // Even a focus moved onto the composer is brought back: what is typed is the password.
      await app.driver.executeScript("document.querySelector('textarea[aria-label=Message]').focus();");
      assert.equal((await focused(app)).dialog, question);
      const composer = await app.element("//textarea[@aria-label='Message']");
      await tabTo(app, 'the password field', (f) => f.type === 'password');
      await app.press('not the password', Key.ENTER);
      const again = `Decryption failed - wrong password?\n${question}`;
      await app.waitForText(again);
      assert.equal(await composer.getAttribute('value'), '');

      // Leaving for the dashboard and coming back asks nothing more.
      await route(app, '/dashboard');
      await app.waitForPath('/dashboard');
      await route(app, '/workspace');
      await app.element("//textarea[@aria-label='Message']");
      await sleep(1500);
      assert.equal(await dialogsShown(app), 1, 'one password question');

      await app.waitForText(again);
      assert.equal((await focused(app)).type, 'password');
      await app.press(PASSWORD, Key.ENTER);
      const status = await agentRunning(app);
      runtimes.push(status.pid);
      await sleep(1500);
      assert.equal(await dialogsShown(app), 0, 'the question does not come back once the agent runs');
      await app.element("//*[@aria-label='Agent running' and @data-status='running']");

      // Nothing typed into the question was sent or stored as a message.
      for (const c of (await app.invoke('list_conversations_cmd')).ok) {
        const { messages } = (await app.invoke('load_conversation_cmd', { id: c.id })).ok;
        for (const m of messages) {
          assert.ok(!m.content.includes('password') && !m.content.includes(PASSWORD), `stored: ${m.content}`);
        }
      }
      assert.ok(
        !JSON.stringify(fake.requests.map((r) => r.body)).includes('not the password'),
        'nothing typed into the question reached the provider',
      );
      assert.deepEqual(await app.invoke('stop_agent'), { ok: null });
    } finally {
      await app.stop();
    }
  });
});
