// An agent runtime that dies under the real window: the navigation bar shows it stopped within
// two seconds, without anything asked of it, in every view; the chat shown again offers the start
// that brings it back instead of starting it unasked.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([RUNTIME_PART]);

const OFFER = 'The agent is not running.';

async function send(app, text) {
  const composer = await app.element("//textarea[@aria-label='Message']");
  await composer.sendKeys(text);
  await app.clickButton('Send');
}

// Ended: gone, or a zombie that its parent has not reaped yet.
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').at(-1).startsWith('Z');
  } catch {
    return true;
  }
}

const dotStatus = async (app) => (await app.element("//nav//*[@role='img'][@data-status]")).getAttribute('data-status');

async function go(app, label, pathname) {
  await (await app.element(`//nav//a[normalize-space()='${label}']`)).click();
  await app.waitForPath(pathname);
}

test(
  'a killed agent shows as stopped within two seconds unasked, and the chat offers to start it again',
  { skip, timeout: 150000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    fake.reply(() => ({ json: anthropicMessage('Here again.') }));
    const folders = await setUpFolders();
    const app = await startApp({ ...folders, env: fake.env(), timeout: 30000 });
    t.after(() => app.stop());

    const first = await app.unlockAgent(folders.password);
    await waitFor(async () => (await dotStatus(app)) === 'running', { what: 'the dot to show the agent running' });

    process.kill(first.pid, 'SIGKILL');
    await waitFor(async () => (await dotStatus(app)) === 'stopped', {
      timeout: 2000,
      what: 'the dot to show the agent stopped within two seconds of its end',
    });
    const dot = await app.element("//nav//*[@role='img'][@data-status]");
    assert.equal(await dot.getAttribute('aria-label'), 'Agent stopped');
    await app.waitForText(OFFER);
    assert.ok(ended(first.pid), 'the runtime has ended');

    // Another view shows it stopped too, and the chat shown again starts nothing by itself.
    await go(app, 'Dashboard', '/dashboard');
    assert.equal(await dotStatus(app), 'stopped');
    await go(app, 'Chat', '/workspace');
    await app.waitForText(OFFER);
    await app.waitForStill();
    assert.equal((await app.invoke('get_agent_status')).ok?.running, false, 'no agent started unasked');
    assert.equal(await dotStatus(app), 'stopped');

    await send(app, 'Are you there?');
    await app.waitForText('Error: the agent has stopped', { timeout: 30000 });
    await app.screenshot('chat-agent-stopped');
    assert.deepEqual(await app.weakTexts(), [], 'the offer is readable');

    // The wallet is still unlocked: the start asks nothing.
    await app.clickButton('Start Agent');
    const second = await waitFor(
      async () => {
        const status = (await app.invoke('get_agent_status')).ok;
        return status?.running === true && status;
      },
      { timeout: 30000, what: 'the agent to run again' },
    );
    assert.notEqual(second.pid, first.pid);
    await waitFor(async () => (await dotStatus(app)) === 'running', {
      what: 'the dot to show the agent running again',
    });
    assert.equal((await app.text()).includes(OFFER), false, 'no offer while the agent runs');

    await send(app, 'And now?');
    await app.waitForText('Here again.', { timeout: 30000 });
  },
);
