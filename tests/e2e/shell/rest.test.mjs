// The window left alone rests: with the desktop's caret blinking switched off and a text field
// focused, neither the UI process nor the web process wakes more than a few times a second, on
// the workspace asking for the wallet password and on the workspace with the agent running and
// a conversation open (the agent answering through an LLM provider stand-in on loopback).
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { anthropicEvents, anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { restFigures, stillCaret, windowProcesses } from '../../support/rest.mjs';
import { alive, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const SETTLE_MS = 30000;
const MEASURE_MS = 10000;
const MOST_WAKEUPS_PER_SECOND = 3;

// Leaves the window alone, then reads how often its processes woke; `field` is the XPath of the
// text field that must hold the focus all along.
async function assertRests(t, app, field) {
  const focused = () =>
    app.driver.executeScript(
      'return document.activeElement === document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;',
      field,
    );
  assert.ok(await focused(), `${field} has the focus`);
  const processes = windowProcesses(app.pid);
  assert.ok(processes.web, 'the window runs its page in a web process');
  await sleep(SETTLE_MS);
  const figures = await restFigures(processes, MEASURE_MS);
  assert.ok(await focused(), `${field} still has the focus`);
  t.diagnostic(
    Object.entries(figures)
      .map(([role, f]) => `${role}: ${f.wakeups.toFixed(1)} wake-ups/s, ${f.cpuMs.toFixed(1)} ms CPU/s`)
      .join('; '),
  );
  for (const role of ['ui', 'web']) {
    assert.ok(
      figures[role].wakeups <= MOST_WAKEUPS_PER_SECOND,
      `the ${role} process woke ${figures[role].wakeups.toFixed(1)} times a second at rest`,
    );
  }
}

test('the window left alone with a text field focused rests', { timeout: 240000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const folders = await setUpFolders({ model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-rest-key' });
  stillCaret(path.join(folders.root, 'config'));
  const app = await startApp({ ...folders, env: fake.env() });
  let runtime;
  t.after(() => runtime && alive(runtime) && process.kill(runtime, 'SIGKILL'));
  try {
    await t.test('the workspace asking for the wallet password rests', async (t) => {
      await app.waitForPath('/workspace');
      await app.waitForText('Enter your wallet password to start the agent:');
      await assertRests(t, app, "//form[@role='dialog']//input[@type='password']");
    });

    await t.test('the workspace with the agent running and a conversation open rests', async (t) => {
      runtime = (await app.unlockAgent(folders.password)).pid;
      fake.reply((request) =>
        request.body?.stream
          ? { events: anthropicEvents(['Hello there.']) }
          : { json: anthropicMessage('Hello there.') },
      );
      const composer = "//textarea[@aria-label='Message']";
      await (await app.element(composer)).sendKeys('Say hello');
      await app.clickButton('Send');
      await waitFor(
        async () =>
          app.driver.executeScript(
            'return [...document.querySelectorAll("[data-role=agent]")].some((e) => e.innerText.includes("Hello there."));',
          ),
        { timeout: 30000, what: "the agent's answer" },
      );
      await (await app.element(composer)).click();
      await assertRests(t, app, composer);
    });
  } finally {
    await app.stop();
  }
});
