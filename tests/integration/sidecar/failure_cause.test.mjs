// A gateway that cannot start, or that ended after its start, says why in the gateway status:
// the start's error text, its exit status and the last lines of its error output.
import '../../support/offline.mjs';
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { gatewayApp, killAll, until } from './gateway_app.mjs';

after(killAll);

const STOPPED = { pid: null, port: null, running: false, status: 'stopped' };
const LINES = Array.from({ length: 8 }, (_, i) => `config error ${i + 1}`);

test("the status names the failed start with the last lines of the gateway's error output", async (t) => {
  const cases = [
    { name: 'no error output', stderr: '', cause: 'Gateway exited during start with status 4' },
    {
      name: 'one line',
      stderr: 'listen: permission denied\n',
      cause: 'Gateway exited during start with status 4\nlisten: permission denied',
    },
    {
      name: 'more lines than are kept',
      stderr: LINES.join('\n') + '\n\n',
      cause: ['Gateway exited during start with status 4', ...LINES.slice(-5)].join('\n'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const h = gatewayApp({
        agentConfig: {},
        gatewayEnv: { FAKE_GATEWAY_EXIT_AT_START: '4', FAKE_GATEWAY_STDERR: c.stderr },
      });
      t.after(() => h.close());
      assert.deepEqual(await h.call('start_sidecar'), { err: c.cause });
      assert.deepEqual(await h.ok('sidecar_status'), { error: c.cause, ...STOPPED });
    });
  }
});

test('a later successful start clears the cause', async (t) => {
  const h = gatewayApp();
  t.after(() => h.close());
  assert.equal((await h.call('start_sidecar')).err, 'Agent not configured. Please configure agent first.');
  assert.equal((await h.ok('sidecar_status')).error, 'Agent not configured. Please configure agent first.');
  await h.ok('save_agent_config', {
    name: 'Kavrel',
    model: 'anthropic/claude-sonnet-4-5',
    apiKey: 'sk-test',
    agentId: null,
  });
  await h.ok('start_sidecar');
  assert.equal('error' in (await h.ok('sidecar_status')), false);
  await h.ok('stop_sidecar');
  assert.deepEqual(await h.ok('sidecar_status'), STOPPED);
});

test('a gateway that ended after its start is reported stopped with its exit status', async (t) => {
  const h = gatewayApp({
    agentConfig: {},
    gatewayEnv: { FAKE_GATEWAY_EXIT_AFTER_MS: '1500', FAKE_GATEWAY_STDERR: 'provider key refused\n' },
  });
  t.after(() => h.close());
  const handle = await h.ok('start_sidecar');
  let status;
  await until(async () => (status = await h.ok('sidecar_status')).status === 'Stopped', 'the status to see the end');
  assert.equal(status.running, false);
  assert.equal(status.pid, handle.pid);
  assert.equal(status.error, 'Gateway exited with status 0\nprovider key refused');
});
