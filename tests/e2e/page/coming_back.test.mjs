// Leaving the chat while the agent is still answering, in the real window with the real back
// end and the built agent runtime; the LLM provider is the loopback fake, answering when the
// test lets it. What comes while the user is away is shown on return, the settings view is not
// held up by the pending answer, and it shows the model that is stored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { anthropicEvents, anthropicMessage, deferred, startFakeProvider } from '../../support/fake_provider.mjs';
import { RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { alive, setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([RUNTIME_PART]);

function answer(request, text) {
  return request.body?.stream ? { events: anthropicEvents([text]) } : { json: anthropicMessage(text) };
}

const REFUSAL = {
  status: 400,
  json: { type: 'error', error: { type: 'invalid_request_error', message: 'The prompt is too long' } },
};

const agentBubbles = (app) =>
  app.driver.executeScript('return [...document.querySelectorAll("[data-role=agent]")].map((e) => e.innerText);');

async function waitForAgentText(app, text) {
  return waitFor(async () => (await agentBubbles(app)).find((t) => t.includes(text)), {
    what: `an agent message with ${JSON.stringify(text)}`,
  });
}

const typingMark = (app) => app.element("//*[@aria-label='Sending']");

async function go(app, label, pathname) {
  await (await app.element(`//nav//a[normalize-space()='${label}']`)).click();
  await app.waitForPath(pathname);
}

// Sends `text` from the composer once it takes input.
async function send(app, text) {
  const composer = await app.element("//textarea[@aria-label='Message' and not(@disabled)]");
  await composer.sendKeys(text);
  await app.clickButton('Send');
  await typingMark(app);
}

// Waits until the provider has the request whose messages hold `text`.
async function providerHas(fake, text) {
  await waitFor(() => fake.requests.some((r) => JSON.stringify(r.body?.messages ?? []).includes(text)), {
    what: `the provider to be asked ${JSON.stringify(text)}`,
  });
}

test('what comes while the user is away from the chat is shown on return', { skip, timeout: 240000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const folders = await setUpFolders({ model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-away-key' });
  const app = await startApp({ ...folders, env: fake.env() });
  let runtime;
  t.after(() => runtime && alive(runtime) && process.kill(runtime, 'SIGKILL'));
  try {
    await app.waitForPath('/workspace');
    runtime = (await app.unlockAgent(folders.password)).pid;

    await t.test('a send still in flight shows its typing mark again, then its reply', async (t) => {
      const gate = deferred();
      t.after(() => gate.resolve());
      fake.reply(async (request) => (await gate.promise, answer(request, 'Worth the wait.')));
      await send(app, 'Take your time');
      await providerHas(fake, 'Take your time');
      await go(app, 'Dashboard', '/dashboard');
      await go(app, 'Chat', '/workspace');
      await typingMark(app);
      await app.waitForText('Take your time');
      gate.resolve();
      await waitForAgentText(app, 'Worth the wait.');
      await waitFor(async () => (await app.driver.findElements({ xpath: "//*[@aria-label='Sending']" })).length === 0, {
        what: 'the typing mark to go',
      });
    });

    await t.test('a reply and an error that came while away are shown on return', async (t) => {
      for (const [question, reply, shown] of [
        [
          'Answer while I am away',
          (request) => answer(request, 'Here while you were out.'),
          'Here while you were out.',
        ],
        ['Fail while I am away', () => REFUSAL, 'Error: '],
      ]) {
        const gate = deferred();
        t.after(() => gate.resolve());
        fake.reply(async (request) => (await gate.promise, reply(request)));
        await send(app, question);
        await providerHas(fake, question);
        await go(app, 'Dashboard', '/dashboard');
        gate.resolve();
        // The reply is stored, or the failure told, while the dashboard is shown.
        await waitFor(
          async () => {
            const id = (await app.invoke('get_active_conversation')).ok;
            const stored = (await app.invoke('load_conversation_cmd', { id })).ok;
            const replied = stored?.messages.at(-1)?.role === 'assistant';
            const failed =
              (await app.driver.findElements({ xpath: "//*[normalize-space()='Failed to send message']" })).length > 0;
            return replied || failed;
          },
          { what: `the answer to ${JSON.stringify(question)} while away` },
        );
        await go(app, 'Chat', '/workspace');
        await app.waitForText(question);
        const bubble = await waitForAgentText(app, shown);
        if (shown === 'Error: ') assert.match(bubble, /^Error: .*too long/s);
      }
    });

    await t.test('the MCP panel is shown while an answer is pending, as the runtime listed it last', async (t) => {
      // The panel as the runtime lists it now; no request the user did not make goes with a send.
      await go(app, 'Settings', '/settings');
      await app.element("//*[@data-testid='server-filesystem']");
      await go(app, 'Chat', '/workspace');
      const gate = deferred();
      t.after(() => gate.resolve());
      fake.reply(async (request) => (await gate.promise, answer(request, 'Finally.')));
      await send(app, 'Hang on');
      await providerHas(fake, 'Hang on');
      await go(app, 'Settings', '/settings');
      await app.waitForText('MCP (Model Context Protocol) servers provide');
      await app.element("//*[@data-testid='server-filesystem']");
      assert.equal(fake.requests.filter((r) => JSON.stringify(r.body?.messages ?? []).includes('Hang on')).length, 1);
      gate.resolve();
      await go(app, 'Chat', '/workspace');
      await waitForAgentText(app, 'Finally.');
    });

    await t.test('the settings view shows the stored model when its list lacks it, and saving keeps it', async () => {
      const stored = (await app.invoke('load_settings')).ok;
      await app.invoke('save_settings', { settings: { ...stored, provider: 'ollama', model: 'llama3' } });
      await go(app, 'Settings', '/settings');
      const model = await app.element("//select[@id='model']");
      await waitFor(async () => (await model.getAttribute('value')) === 'llama3', {
        what: 'the model llama3 to be chosen',
      });
      const label = await app.driver.executeScript('return document.getElementById("model").selectedOptions[0].text;');
      assert.equal(label, 'Llama 3');
      await app.clickButton('Save Changes');
      await app.waitForText('Settings saved successfully');
      assert.equal((await app.invoke('load_settings')).ok.model, 'llama3');
    });
  } finally {
    await app.stop();
  }
});
