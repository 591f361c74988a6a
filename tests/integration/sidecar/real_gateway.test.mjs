// The same life cycle against the gateway program the build puts beside the application.
import '../../support/offline.mjs';
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { GATEWAY_PART, Harness, missingPart, tempHome } from '../../support/harness.mjs';
import { alive, probe, until } from './gateway_app.mjs';

const skip = missingPart([GATEWAY_PART]);
const harnesses = [];
after(() => Promise.all(harnesses.map((h) => h.kill())));

function app(args = []) {
  const folders = tempHome();
  mkdirSync(folders.appData, { recursive: true });
  writeFileSync(
    path.join(folders.appData, 'agent-config.json'),
    JSON.stringify({ name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-test', agent_id: null }),
  );
  const h = new Harness({ ...folders, args });
  harnesses.push(h);
  return h;
}

test('starts, probes and stops the built gateway', { skip }, async () => {
  const h = app();
  const handle = await h.ok('start_sidecar');
  assert.equal(handle.health_status, 'healthy');
  assert.equal(await probe(handle.port), 401);
  const unauthorised = await fetch(`http://127.0.0.1:${handle.port}/v1/chat/completions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer wrong' },
    body: JSON.stringify({ model: 'anthropic/claude-sonnet-4-5', messages: [], stream: true }),
  });
  assert.equal(unauthorised.status, 401);
  assert.equal((await h.ok('sidecar_status')).status, 'Healthy');
  assert.deepEqual(await h.call('stop_sidecar'), { ok: null });
  assert.equal(alive(handle.pid), false);
  await h.close();
});

test('the auto-start starts the built gateway and the close stops it', { skip }, async () => {
  const h = app(['--gateway-tasks']);
  await until(() => h.stdoutLines.includes('ViruZuvi Gateway started successfully'), 'the auto-start line', 40000);
  const { pid } = await h.ok('sidecar_status');
  await h.close();
  assert.ok(h.stdoutLines.includes('ViruZuvi Gateway stopped cleanly'));
  assert.equal(alive(pid), false);
});
