// The first-run setup wizard in the real window: an empty home leads to it, its four steps
// are drawn in both themes, finishing it makes a wallet and saves the choices, and the next
// start of the application goes straight to the chat workspace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { tempHome } from '../../support/harness.mjs';
import { alive, pngStats, startApp, waitFor } from '../../support/webdriver.mjs';

const PASSWORD = 'tangerine wallet 7';

// The wizard has no theme button: each theme is stored and the page reloaded into it.
async function showStep1(app, theme) {
  await app.useTheme(theme);
  await app.waitForPath('/setup');
  await app.waitForText('Welcome to Kavrel');
}

async function shoot(app, name) {
  await app.waitForStill();
  const stats = pngStats(await app.screenshot(name));
  assert.ok(stats.colours > 2 && stats.otherPixels > 500, `${name} is blank: ${JSON.stringify(stats)}`);
  assert.deepEqual(await app.weakTexts(), [], `${name} has texts too faint to read`);
}

// As a step comes to rest in the 1280 × 800 window, its heading and its main button are both
// in view, the button with nothing drawn over it; the button is then clicked where it shows,
// without scrolling.
async function mainButtonInView(app, heading, label) {
  await app.waitForStill();
  const seen = await app.driver.executeScript(
    `const [heading, label] = arguments;
    const find = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
    const inView = (e) => {
      const r = e.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth;
    };
    const [title, button] = [find('h1, h2', heading), find('button', label)];
    if (!title || !button) return 'missing';
    const r = button.getBoundingClientRect();
    const uncovered = button.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    return { window: [innerWidth, innerHeight], heading: inView(title), button: inView(button), uncovered };`,
    heading,
    label,
  );
  assert.deepEqual(
    seen,
    { window: [1280, 800], heading: true, button: true, uncovered: true },
    `the step "${heading}"`,
  );
  return app.element(`//button[normalize-space()=${JSON.stringify(label)}]`);
}

// Steps 1 to 4 with Ollama (its key check asks nobody), the model "mistral" and the
// "Developer" distro; a screenshot of each step.
async function walkToSummary(app, theme) {
  await showStep1(app, theme);
  await app.waitForText("Let's get you set up");
  await shoot(app, `wizard-1-welcome-${theme}`);

  await app.clickWhereShown(await mainButtonInView(app, "Let's get you set up", 'Get Started →'));
  await app.waitForText('Connect your AI provider');
  await app.clickButton('Ollama (Free)');
  const model = await app.element("//select[@id='setup-model']");
  await model.findElement({ xpath: ".//option[@value='mistral']" }).then((option) => option.click());
  await app.driver.wait(async () => (await model.getAttribute('value')) === 'mistral', 5000);
  assert.equal((await app.driver.findElements({ id: 'setup-api-key' })).length, 0, 'Ollama asks for no key');
  await shoot(app, `wizard-2-provider-${theme}`);

  await app.clickWhereShown(await mainButtonInView(app, 'Connect your AI provider', 'Continue →'));
  await app.waitForText('Choose your distro');
  const next = await mainButtonInView(app, 'Choose your distro', 'Continue →');
  await (await app.element("//button[@role='radio' and @aria-label='Developer']")).click();
  await app.element("//button[@aria-label='Developer' and @aria-checked='true']");
  await shoot(app, `wizard-3-distro-${theme}`);

  // Having looked through every distro, down to the end of the step, the user goes on: the
  // next step opens at its top all the same.
  await app.driver.executeScript("document.querySelectorAll('*').forEach((e) => { e.scrollTop = e.scrollHeight; });");
  await app.clickWhereShown(next);
  const summary = await app.waitForText('Kavrel is ready!');
  await mainButtonInView(app, 'Kavrel is ready!', 'Open Kavrel →');
  for (const shown of ['Ollama', 'mistral', '🔧 Developer', '~/Orvane/', 'Create new wallet']) {
    assert.ok(summary.includes(shown), `the summary lacks ${shown}:\n${summary}`);
  }
  await shoot(app, `wizard-4-ready-${theme}`);
}

async function typeWalletPasswords(app, password, confirm) {
  const fields = await app.driver.findElements({ xpath: "//section[@aria-label='Wallet']//input[@type='password']" });
  assert.equal(fields.length, 2, 'a new wallet takes its password twice');
  for (const [field, text] of [
    [fields[0], password],
    [fields[1], confirm],
  ]) {
    await field.clear();
    await field.sendKeys(text);
  }
}

const readJson = (file) => JSON.parse(readFileSync(file, 'utf8'));

test(
  'a first start goes through the wizard, and the next start opens the workspace',
  { timeout: 120000 },
  async (t) => {
    const folders = tempHome();
    const wallet = path.join(folders.appData, 'wallet.json');
    const agentConfig = path.join(folders.appData, 'agent-config.json');
    const settingsFile = path.join(folders.home, 'Orvane', 'config.json');

    await t.test(
      'the wizard is shown with an empty home, and finishing it makes a wallet and saves the choices',
      async () => {
        const app = await startApp(folders);
        try {
          await app.waitForPath('/setup');
          await walkToSummary(app, 'light');
          // The dark run goes through the same steps again and is the one that finishes.
          await walkToSummary(app, 'dark');
          assert.equal(existsSync(wallet), false, 'nothing is written before the finishing button');

          await typeWalletPasswords(app, PASSWORD, `${PASSWORD}!`);
          await app.clickButton('Open Kavrel →');
          await app.waitForText('The two passwords do not match.');
          assert.equal(existsSync(wallet), false);

          await typeWalletPasswords(app, PASSWORD, PASSWORD);
          await app.clickButton('Open Kavrel →');
          await app.waitForPath('/workspace', 30000);

          const address = (await app.invoke('get_wallet_address')).ok;
          assert.match(address, /^0x[0-9a-fA-F]{40}$/);
          assert.equal(statSync(wallet).mode & 0o777, 0o600);
          const stored = readJson(wallet);
          assert.equal(stored.address.toLowerCase(), address.toLowerCase());
          assert.ok(!readFileSync(wallet, 'utf8').includes(PASSWORD), 'the wallet file holds the password');

          assert.deepEqual(readJson(agentConfig), {
            name: 'Kavrel',
            model: 'ollama/mistral',
            api_key: '',
            agent_id: null,
          });
          const settings = readJson(settingsFile);
          assert.deepEqual(
            {
              provider: settings.provider,
              model: settings.model,
              apiKey: settings.apiKey,
              agentName: settings.agentName,
            },
            { provider: 'ollama', model: 'mistral', apiKey: '', agentName: 'Kavrel' },
          );

          // The workspace starts the agent with the wallet the wizard made; the runtime leaves
          // with the application.
          const runtime = await waitFor(async () => (await app.invoke('get_agent_status')).ok.pid, {
            timeout: 30000,
            what: 'the workspace to start the agent',
          });
          const { status } = await app.closeWindow();
          assert.equal(status, 0);
          await waitFor(() => !alive(runtime), { timeout: 15000, what: 'the runtime to end' }).finally(() => {
            if (alive(runtime)) process.kill(runtime, 'SIGKILL');
          });
        } finally {
          await app.stop();
        }
      },
    );

    await t.test(
      'the next start, in the same home, opens the chat workspace and asks to unlock the wallet',
      async () => {
        const app = await startApp(folders);
        try {
          await app.waitForPath('/workspace', 30000);
          await app.waitForText('Enter your wallet password to start the agent:');
          assert.equal((await app.invoke('get_wallet_address')).ok, null, 'a new start holds no unlocked wallet');
          await app.screenshot('wizard-next-start-unlock');
          const { status } = await app.closeWindow();
          assert.equal(status, 0);
        } finally {
          await app.stop();
        }
      },
    );
  },
);

// Without a network the key check cannot reach Anthropic: the wizard says so and lets the user
// finish setup with the key as typed.
test('setup with Anthropic can be finished offline, the key kept unchecked', { timeout: 120000 }, async (t) => {
  const folders = tempHome();
  const app = await startApp(folders);
  t.after(() => app.stop());
  await app.waitForPath('/setup');
  await app.clickButton('Get Started →');
  await app.waitForText('Connect your AI provider');
  await (await app.element("//input[@id='setup-api-key']")).sendKeys('sk-ant-typed-offline');
  await app.clickButton('Validate');
  const told = await app.waitForText('The key could not be checked: Network error:', { timeout: 30000 });
  assert.ok(told.includes('You can continue and check it later in Settings.'), told);
  await app.clickButton('Continue →');
  await app.waitForText('Choose your distro');
  await app.clickButton('Continue →');
  await app.waitForText('Kavrel is ready!');
  await typeWalletPasswords(app, PASSWORD, PASSWORD);
  await app.clickButton('Open Kavrel →');
  await app.waitForPath('/workspace', 30000);
  const settings = readJson(path.join(folders.home, 'Orvane', 'config.json'));
  assert.deepEqual(
    { provider: settings.provider, model: settings.model, apiKey: settings.apiKey },
    { provider: 'anthropic', model: 'claude-sonnet-4-5', apiKey: 'sk-ant-typed-offline' },
  );
});
