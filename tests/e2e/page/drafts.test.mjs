// A draft in the real window belongs to the conversation it was typed in: opening another
// conversation from the sidebar shows that one's own draft, Enter sends only what was typed
// there, and the first conversation's draft is there again when it is opened again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Key } from 'selenium-webdriver';

import { Harness, RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { anthropicEvents, anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([RUNTIME_PART]);

const DRAFT = 'half-written for A only';
const composer = "//textarea[@aria-label='Message']";

async function open(app, title, id) {
  await (
    await app.element(`//aside[@aria-label='Conversations']//li//button[.//span[normalize-space()='${title}']]`)
  ).click();
  await waitFor(async () => (await app.invoke('get_active_conversation')).ok === id, {
    what: `${title} to be the open conversation`,
  });
  // The composer shows the draft of the conversation whose messages are shown.
  await app.element(`//*[@data-testid='message-area']//*[contains(text(), '${title} greeting')]`);
}

test('a draft stays with the conversation it was typed in', { skip, timeout: 120000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  fake.reply((request) => {
    const text = 'Got it.';
    return request.body?.stream ? { events: anthropicEvents([text]) } : { json: anthropicMessage(text) };
  });
  const folders = await setUpFolders();
  const ids = {};
  const h = new Harness(folders);
  try {
    for (const title of ['Alpha', 'Beta']) {
      const { id } = await h.ok('create_conversation_cmd', { title });
      ids[title] = id;
      const message = { id: `msg-${title}`, role: 'assistant', content: `${title} greeting`, timestamp: 1 };
      await h.ok('save_message_cmd', {
        conversationId: id,
        message: { ...message, model: null, tool_calls: null, attachments: null },
      });
    }
  } finally {
    await h.close();
  }
  const app = await startApp({ ...folders, env: fake.env(), timeout: 30000 });
  t.after(() => app.stop());
  await app.unlockAgent(folders.password);

  await open(app, 'Alpha', ids.Alpha);
  await (await app.element(composer)).sendKeys(DRAFT);
  const shown = [];
  for (const [title, id] of [
    ['Beta', ids.Beta],
    ['Alpha', ids.Alpha],
    ['Beta', ids.Beta],
  ]) {
    await open(app, title, id);
    shown.push([title, await (await app.element(composer)).getAttribute('value')]);
  }
  assert.deepEqual(shown, [
    ['Beta', ''],
    ['Alpha', DRAFT],
    ['Beta', ''],
  ]);

  await (await app.element(composer)).sendKeys('for B', Key.ENTER);
  await app.waitForText('Got it.', { timeout: 30000 });
  const sent = JSON.stringify(fake.requests.map((r) => r.body?.messages ?? []));
  assert.ok(sent.includes('for B'), sent);
  assert.ok(!sent.includes(DRAFT), 'the draft typed in Alpha reached the provider');

  await open(app, 'Alpha', ids.Alpha);
  assert.equal(await (await app.element(composer)).getAttribute('value'), DRAFT);
});
