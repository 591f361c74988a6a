// The built agent runtime's life as the status tells it: a stop and a start sent together, a
// runtime killed from outside, and a runtime that was stopped (SIGSTOP) while an MCP server
// that ignores SIGTERM runs under it. Whatever happens, the status matches the processes and
// nothing the runtime started is left behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { RUNTIME_CLI, RUNTIME_PART, SOURCE_DIR, alive, missingPart } from '../../support/harness.mjs';
import { agentHarness, until } from '../../support/agent_harness.mjs';
import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { commandLine, descendants } from '../../support/webdriver.mjs';

const STUBBORN_SERVER = path.join(SOURCE_DIR, 'tests', 'support', 'stubborn_mcp_server.mjs');
const skip = missingPart([RUNTIME_PART]);

async function startedRuntime(h) {
  assert.deepEqual(await h.call('start_agent'), { ok: null });
  const status = await h.ok('get_agent_status');
  assert.equal(status.running, true);
  h.started.push(status.pid);
  return status.pid;
}

// Adds the MCP server that ignores SIGTERM and the end of its input; answers its pid.
async function stubbornServer(h, runtime) {
  await h.ok('add_mcp_server', {
    name: 'stubborn',
    description: 'Ignores SIGTERM',
    command: process.execPath,
    args: [STUBBORN_SERVER],
    env: {},
    enabled: true,
  });
  await until(
    async () => (await h.ok('list_mcp_servers')).find((s) => s.name === 'stubborn')?.status === 'connected',
    'the stubborn server to connect',
  );
  const server = descendants(runtime).find((pid) => commandLine(pid).includes(STUBBORN_SERVER));
  assert.ok(server, 'the stubborn server runs under the runtime');
  h.started.push(server);
  return server;
}

test(
  'a stop and a start sent together leave a status that matches the runtime',
  { skip, timeout: 120000 },
  async (t) => {
    const h = await agentHarness(t);
    for (let round = 0; round < 4; round++) {
      await startedRuntime(h);
      const [stopped, started] = await Promise.all([h.call('stop_agent'), h.call('start_agent')]);
      assert.deepEqual([stopped, started], [{ ok: null }, { ok: null }]);
      const status = await h.ok('get_agent_status');
      h.started.push(status.pid);
      const answer = await h.call('list_distros');
      if (status.running) {
        assert.ok(alive(status.pid), 'the runtime the status names runs');
        assert.ok(Array.isArray(answer.ok), `the running runtime answers: ${JSON.stringify(answer)}`);
      } else {
        assert.deepEqual(answer, { err: 'Agent not running' });
      }
      assert.deepEqual(
        descendants(h.child.pid).filter((pid) => commandLine(pid).includes(RUNTIME_CLI)),
        status.running ? [status.pid] : [],
        'no other runtime is left',
      );
      if (status.running) assert.deepEqual(await h.call('stop_agent'), { ok: null });
    }
  },
);

test(
  'a runtime killed from outside is seen as stopped and can be started again',
  { skip, timeout: 120000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    const h = await agentHarness(t, { env: fake.env() });
    const first = await startedRuntime(h);
    const server = await stubbornServer(h, first);
    process.kill(first, 'SIGKILL');
    await until(async () => !(await h.ok('get_agent_status')).running, 'the status to see the end');
    assert.deepEqual(await h.ok('get_agent_status'), { running: false, pid: null, signal: 9 });
    assert.equal(alive(first), false, 'the killed runtime was reaped');
    assert.deepEqual(await h.call('send_message', { message: 'hello?' }), { err: 'the agent has stopped' });
    assert.deepEqual(await h.call('list_marketplace_suites'), { err: 'the agent has stopped' });

    const second = await startedRuntime(h);
    assert.notEqual(second, first);
    await until(() => !alive(server), 'what the killed runtime left to end', 10000);
    fake.reply(() => ({ json: anthropicMessage('Back again') }));
    assert.deepEqual(await h.call('send_message', { message: 'hello?' }), { ok: 'Back again' });
  },
);

test(
  'a runtime that exits while it answers is seen as stopped by the answer itself',
  { skip, timeout: 60000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    const h = await agentHarness(t, { env: fake.env() });
    const runtime = await startedRuntime(h);
    // The provider is asked; meanwhile the runtime is killed.
    fake.reply(() => {
      process.kill(runtime, 'SIGKILL');
      return new Promise(() => {});
    });
    assert.deepEqual(await h.call('send_message', { message: 'hello?' }), { err: 'the agent has stopped' });
    assert.deepEqual(await h.ok('get_agent_status'), { running: false, pid: null, signal: 9 });
  },
);

test('a stopped runtime (SIGSTOP) and its MCP servers leave no process', { skip, timeout: 120000 }, async (t) => {
  const cases = [
    {
      name: 'when stop_agent ends it',
      end: async (h) => assert.deepEqual(await h.call('stop_agent'), { ok: null }),
      within: 3000,
    },
    { name: 'when the back end is killed', end: (h) => h.kill(), within: 10000 },
    { name: 'when the back end ends its input and exits', end: (h) => h.close(), within: 10000 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const h = await agentHarness(t);
      const runtime = await startedRuntime(h);
      const server = await stubbornServer(h, runtime);
      process.kill(runtime, 'SIGSTOP');
      await c.end(h);
      await until(() => !alive(runtime) && !alive(server), 'the runtime and its server to end', c.within);
    });
  }
});
