import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, Harness, SOURCE_DIR, tempHome } from '../../support/harness.mjs';

// The back end copied into a folder of its own, with the stand-in gateway where it looks for
// the gateway executable, and an agent configuration so that the gateway can start.
function appWithGateway(env = {}) {
  const folders = tempHome();
  const appDir = path.join(folders.root, 'app');
  mkdirSync(path.join(appDir, 'resources'), { recursive: true });
  const binary = path.join(appDir, 'orvane-headless');
  copyFileSync(path.join(BUILD_DIR, 'orvane-headless'), binary);
  chmodSync(binary, 0o755);
  symlinkSync(
    path.join(SOURCE_DIR, 'tests', 'support', 'fake_gateway.mjs'),
    path.join(appDir, 'resources', 'viruzuvi'),
  );
  mkdirSync(folders.appData, { recursive: true });
  writeFileSync(
    path.join(folders.appData, 'agent-config.json'),
    JSON.stringify({ name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-test', agent_id: null }),
  );
  return new Harness({ ...folders, binary, env });
}

// Sends one chat message and answers the "chat-stream" payloads it brought: one delta, done
// and complete for the stand-in gateway's answer.
async function oneAnswer(h, args) {
  const before = h.events.length;
  assert.deepEqual(await h.call('send_chat_message', args), { ok: null });
  const events = h.events
    .slice(before)
    .filter((e) => e.event === 'chat-stream')
    .map((e) => e.payload);
  assert.deepEqual(
    events.map((e) => e.event),
    ['delta', 'done', 'complete'],
  );
  return events;
}

test('streams the gateway answer to the page as chat-stream events', async (t) => {
  const h = appWithGateway();
  t.after(async () => {
    await h.call('stop_sidecar');
    await h.close();
  });
  assert.deepEqual(await h.call('send_chat_message', { message: 'hello' }), { err: 'Gateway not configured' });
  const started = await h.call('start_sidecar');
  assert.ok(!('err' in started), started.err);

  const events = await oneAnswer(h, { message: 'héllo there', model: null });
  assert.equal(events[0].data.choices[0].delta.content, 'echo: héllo there');
  assert.equal(events[0].data.model, 'viruzuvi:main');
  assert.deepEqual(events[1].data, {});
  assert.deepEqual(events[2].data, {});
  // Events come out before the answer line of the call.
  const lines = h.stdoutLines.map((l) => JSON.parse(l));
  const completeAt = lines.findIndex((l) => l.event === 'chat-stream' && l.payload.event === 'complete');
  const answerAt = lines.findIndex((l) => l.id === h.nextId - 1);
  assert.ok(completeAt >= 0 && completeAt < answerAt);
});

test('keeps every character whole when the answer cuts it between chunks', async (t) => {
  const h = appWithGateway({ FAKE_GATEWAY_SPLIT_CHARACTERS: '1' });
  t.after(async () => {
    await h.call('stop_sidecar');
    await h.close();
  });
  const started = await h.call('start_sidecar');
  assert.ok(!('err' in started), started.err);

  const message = 'héllo — naïve café ✓ 日本語 🤖👍';
  const events = await oneAnswer(h, { message });
  assert.equal(events[0].data.choices[0].delta.content, `echo: ${message}`);
});
