// "Restart Agent" in the real window: a key changed in the settings view reaches the agent
// runtime that answers the chat, without restarting the application; an agent that cannot
// start is told beside the gateway's restart, and a locked wallet is unlocked first.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, symlinkSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { GATEWAY_PART, GATEWAY_PROGRAM, RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { BUILD_DIR, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([GATEWAY_PART, RUNTIME_PART]);

const keyOf = (request) => request.headers['x-api-key'] ?? request.headers.authorization?.replace(/^Bearer /, '');

async function send(app, text) {
  const composer = await app.element("//textarea[@aria-label='Message']");
  await composer.sendKeys(text);
  await app.clickButton('Send');
}

const agentTexts = async (app) =>
  Promise.all((await app.driver.findElements({ xpath: "//*[@data-role='agent']" })).map((e) => e.getText()));

test(
  'a key changed in the settings and "Restart Agent" answer the next chat message',
  { skip, timeout: 150000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    fake.reply((request) => ({ json: anthropicMessage(`Answered with ${keyOf(request)}`) }));
    const folders = await setUpFolders({ model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-old-key' });
    const app = await startApp({ ...folders, env: fake.env(), timeout: 30000 });
    t.after(() => app.stop());

    const before = await app.unlockAgent(folders.password);
    await send(app, 'Which key?');
    await waitFor(async () => (await agentTexts(app)).some((text) => text.includes('Answered with sk-ant-old-key')), {
      timeout: 30000,
      what: 'the answer with the old key',
    });

    await (await app.element("//a[normalize-space()='Settings']")).click();
    await app.waitForText('Configure your agent and workspace');
    const field = await app.element("//*[@id='api-key']");
    await field.clear();
    await field.sendKeys('sk-ant-new-key');
    await app.dismissNotifications();
    await app.clickButton('Restart Agent');
    await app.waitForText('Agent and gateway restarted with new configuration', { timeout: 60000 });
    const after = (await app.invoke('get_agent_status')).ok;
    assert.equal(after.running, true);
    assert.notEqual(after.pid, before.pid, 'the runtime was restarted');

    await (await app.element("//a[normalize-space()='Chat']")).click();
    await send(app, 'Which key now?');
    await waitFor(async () => (await agentTexts(app)).some((text) => text.includes('Answered with sk-ant-new-key')), {
      timeout: 30000,
      what: 'the answer with the new key',
    });
    assert.equal(keyOf(fake.lastRequest()), 'sk-ant-new-key');
  },
);

async function openSettings(app) {
  await (await app.element("//a[normalize-space()='Settings']")).click();
  await app.waitForText('Configure your agent and workspace');
  await app.dismissNotifications();
}

// The chat's password question at opening, answered with `password` or, without one, cancelled.
async function answerUnlock(app, password) {
  const dialog = "//form[@role='dialog']";
  if (password === undefined) return app.clickButton('Cancel', { within: dialog });
  await (await app.element(`${dialog}//input[@type='password']`)).sendKeys(password);
  await app.clickButton('OK', { within: dialog });
}

test(
  'with no agent runtime, "Restart Agent" says that the gateway restarted and why the agent could not start',
  { skip: missingPart([GATEWAY_PART]), timeout: 150000 },
  async (t) => {
    const folders = await setUpFolders();
    // The application alone in a folder with the gateway beside it, run from there: no agent
    // runtime anywhere it looks.
    const appDir = path.join(folders.root, 'app');
    mkdirSync(path.join(appDir, 'resources'), { recursive: true });
    const binary = path.join(appDir, 'orvane-desktop');
    copyFileSync(path.join(BUILD_DIR, 'orvane-desktop'), binary);
    chmodSync(binary, 0o755);
    symlinkSync(GATEWAY_PROGRAM, path.join(appDir, 'resources', 'viruzuvi'));
    const app = await startApp({ ...folders, binary, cwd: appDir, timeout: 30000 });
    t.after(() => app.stop());

    await answerUnlock(app, folders.password);
    await app.waitForText('Failed to start agent: Orvane runtime not found');
    await openSettings(app);
    await app.clickButton('Restart Agent');
    const text = await app.waitForText('Gateway restarted; the agent could not start:', { timeout: 60000 });
    assert.match(text, /Gateway restarted; the agent could not start: Orvane runtime not found\. Run 'npm run build'/);
    assert.equal(text.includes('Failed to restart Gateway'), false);
    assert.equal((await app.invoke('sidecar_status')).ok.running, true, 'the gateway runs');
    assert.equal((await app.invoke('get_agent_status')).ok.running, false);
  },
);

test(
  'with the wallet locked, "Restart Agent" asks for the password and starts the agent with the gateway',
  { skip, timeout: 150000 },
  async (t) => {
    const folders = await setUpFolders();
    const app = await startApp({ ...folders, timeout: 30000 });
    t.after(() => app.stop());

    await answerUnlock(app);
    await openSettings(app);
    await app.clickButton('Restart Agent');
    await answerUnlock(app, folders.password);
    await app.waitForText('Agent and gateway restarted with new configuration', { timeout: 60000 });
    assert.equal((await app.invoke('get_agent_status')).ok.running, true);
    assert.equal((await app.invoke('sidecar_status')).ok.running, true);
  },
);
