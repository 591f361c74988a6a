// The settings view's "Restart Agent" (update_gateway_config_with_settings) with the real
// gateway and the real runtime: the saved settings reach the agent that answers the chat, a
// stopped agent is started, and a gateway that cannot start says why in its status.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { symlinkSync } from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, GATEWAY_PART, GATEWAY_PROGRAM, RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { agentHarness } from '../../support/agent_harness.mjs';
import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { gatewayApp, inOwnNetwork, noOwnNetwork } from './gateway_app.mjs';

const skip = missingPart([GATEWAY_PART, RUNTIME_PART]);

const SETTINGS = {
  provider: 'anthropic',
  apiKey: 'sk-ant-old',
  model: 'claude-sonnet-4-5',
  agentName: 'Kavrel',
  workspacePath: '~/Orvane/workspace',
  mcpServers: [],
  theme: 'system',
  onchainEnabled: false,
};

const keyOf = (request) => request.headers['x-api-key'] ?? request.headers.authorization?.replace(/^Bearer /, '');

test(
  '"Restart Agent" makes the saved settings reach the agent that answers the chat',
  { skip, timeout: 120000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    fake.reply((request) =>
      keyOf(request) === 'sk-ant-new'
        ? { json: anthropicMessage('Answered with the new key') }
        : {
            status: 401,
            json: { type: 'error', error: { type: 'authentication_error', message: 'invalid x-api-key' } },
          },
    );
    // The gateway dies with the back end, which the harness ends.
    const h = await agentHarness(t, { env: fake.env() });
    await h.ok('save_settings', { settings: SETTINGS });
    assert.deepEqual(await h.call('start_agent'), { ok: null });
    const before = await h.ok('get_agent_status');
    h.started.push(before.pid);
    assert.match((await h.call('send_message', { message: 'hello' })).err ?? '', /invalid x-api-key/);

    await t.test('a corrected key is used by the next reply', async () => {
      await h.ok('save_settings', { settings: { ...SETTINGS, apiKey: 'sk-ant-new' } });
      assert.deepEqual(await h.call('update_gateway_config_with_settings'), { ok: { agent_error: null } });
      const after = await h.ok('get_agent_status');
      h.started.push(after.pid);
      assert.equal(after.running, true);
      assert.notEqual(after.pid, before.pid, 'the runtime was restarted');
      assert.equal((await h.ok('sidecar_status')).running, true, 'the gateway was restarted');
      assert.deepEqual(await h.call('send_message', { message: 'hello' }), { ok: 'Answered with the new key' });
      assert.equal(keyOf(fake.lastRequest()), 'sk-ant-new');
    });

    await t.test('a stopped agent is started', async () => {
      assert.deepEqual(await h.call('stop_agent'), { ok: null });
      assert.deepEqual(await h.call('update_gateway_config_with_settings'), { ok: { agent_error: null } });
      const status = await h.ok('get_agent_status');
      h.started.push(status.pid);
      assert.equal(status.running, true);
      assert.deepEqual(await h.call('send_message', { message: 'hello' }), { ok: 'Answered with the new key' });
    });
  },
);

// The back end in a folder of its own with the real gateway beside it and, unless `runtime`,
// no agent runtime anywhere it looks; its wallet file written and, unless `locked`, unlocked.
// Ended when the test ends, and its gateway with it.
async function restartWorld(t, { runtime, locked }) {
  let h = gatewayApp({ gateway: GATEWAY_PROGRAM, settings: SETTINGS, agentConfig: {} });
  t.after(() => h.close());
  if (runtime) symlinkSync(path.join(BUILD_DIR, 'resources', 'runtime'), path.join(h.appDir, 'resources', 'runtime'));
  await h.ok('import_wallet', { privateKey: '0x' + '2a'.repeat(32), password: 'correct horse' });
  if (locked) {
    await h.close();
    h = h.reopen();
  }
  return h;
}

test('"Restart Agent" says that the gateway restarted and why the agent could not start', { skip }, async (t) => {
  const cases = [
    {
      name: 'no agent runtime found',
      world: { runtime: false, locked: false },
      agentError: "Orvane runtime not found. Run 'npm run build' in desktop/runtime/ first.",
    },
    { name: 'the wallet not unlocked', world: { runtime: true, locked: true }, agentError: 'Wallet not loaded' },
  ];
  for (const c of cases) {
    await t.test(c.name, { timeout: 60000 }, async (t) => {
      const h = await restartWorld(t, c.world);
      assert.deepEqual(await h.call('update_gateway_config_with_settings'), { ok: { agent_error: c.agentError } });
      assert.equal((await h.ok('sidecar_status')).running, true, 'the gateway runs');
      assert.equal((await h.ok('get_agent_status')).running, false);
    });
  }
});

// Every gateway port is taken inside a network namespace of the test's own.
test(
  'with every gateway port taken the status says why the gateway is not running',
  { skip: noOwnNetwork, timeout: 60000 },
  async () => {
    const { start, status } = await inOwnNetwork('ports_taken_probe.mjs');
    assert.deepEqual(start, { err: 'No available ports found in range 18800-18899' });
    assert.deepEqual(status, {
      error: 'No available ports found in range 18800-18899',
      pid: null,
      port: null,
      running: false,
      status: 'stopped',
    });
  },
);
