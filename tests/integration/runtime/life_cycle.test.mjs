import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { alive } from '../../support/harness.mjs';
import { FIRST_CANDIDATE, RuntimeWorld } from './runtime_world.mjs';

const CHAIN = {
  rpcUrl: 'https://sepolia.base.org',
  contracts: {
    batcher: '0xCf7Ed3AccA5a467e9e704C703E8D87F634fB0Fc9',
    core: '0xDc64a140Aa3E981100a9becA4E685f962f0cF6C9',
    registry: '0x5FbDB2315678afecb367f032d93F642f64180aa3',
    reputation: '0xe7f1725E7734CE288F8367e1Bb143E90bb3F0512',
    staking: '0x9fE46736679d2D9a65F0992F2272dE9f3c7fa6e0',
  },
};

test('start_agent refuses without an agent configuration, then without a wallet', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  assert.deepEqual(await w.h.call('start_agent'), { err: 'Agent not configured' });
  await w.configure();
  assert.deepEqual(await w.h.call('start_agent'), { err: 'Wallet not loaded' });
  assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });
  assert.deepEqual(await w.h.call('stop_agent'), { err: 'Agent not running' });
  assert.equal(w.starts().length, 0);
});

test('uses the first runtime script candidate that exists beside the executable', async (t) => {
  const cases = [
    { name: 'candidates 1 and 3 present: 1', place: [FIRST_CANDIDATE, 'resources/dist/cli.js'], used: FIRST_CANDIDATE },
    {
      name: 'only candidate 2 present: 2',
      place: ['../Resources/runtime/dist/cli.js'],
      used: '../Resources/runtime/dist/cli.js',
    },
    { name: 'only candidate 3 present: 3', place: ['resources/dist/cli.js'], used: 'resources/dist/cli.js' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const w = new RuntimeWorld({ candidates: c.place });
      t.after(() => w.close());
      if (!(await w.start(t))) return;
      assert.equal(w.starts()[0].script, path.resolve(w.appDir, c.used));
    });
  }
});

test('answers "runtime not found" and writes nothing when no script exists', async (t) => {
  const w = new RuntimeWorld({ candidates: [] });
  t.after(() => w.close());
  await w.configure();
  if (!(await w.loadWallet(t))) return;
  assert.deepEqual(await w.h.call('start_agent'), {
    err: "Orvane runtime not found. Run 'npm run build' in desktop/runtime/ first.",
  });
  assert.equal(existsSync(path.join(w.defaultWorkspace, '.orvane')), false);
  assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });
});

test('writes a private runtime configuration and passes the API key in the environment', async (t) => {
  await t.test('in the default workspace, with agentName "default"', async (t) => {
    const w = new RuntimeWorld();
    t.after(() => w.close());
    if (!(await w.start(t))) return;
    const W = w.defaultWorkspace;
    const file = path.join(W, '.orvane', 'runtime-config.json');
    const expected = {
      agentName: 'default',
      model: 'anthropic/claude-test',
      orvane: { ...CHAIN, walletPath: `${W}/.orvane/wallet.json` },
      viruzuvi: { apiKeys: { anthropic: 'sk-test-key' }, port: 18900 },
      workspacePath: W,
    };
    const text = readFileSync(file, 'utf8');
    assert.equal(text, JSON.stringify(expected, Object.keys(flatKeys(expected)).sort(), 2));
    assert.equal(statSync(file).mode & 0o777, 0o600);
    const start = w.starts()[0];
    assert.deepEqual(start.argv, ['--config', file]);
    assert.equal(start.apiKey, 'sk-test-key');
    assert.equal(start.launcher, null, 'node comes from the search path');
  });

  await t.test('in the active project folder, with the agent id as agentName', async (t) => {
    const w = new RuntimeWorld();
    t.after(() => w.close());
    const project = await w.h.ok('create_project', { name: 'Moon Base' });
    await w.h.ok('open_project', { id: project.id });
    // A file left more open by someone else is made private again.
    mkdirSync(path.join(project.path, '.orvane'), { recursive: true });
    const file = path.join(project.path, '.orvane', 'runtime-config.json');
    writeFileSync(file, 'old', { mode: 0o644 });
    if (!(await w.start(t, 'agent-42'))) return;
    const config = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(config.agentName, 'agent-42');
    assert.equal(config.workspacePath, project.path);
    assert.equal(config.orvane.walletPath, `${project.path}/.orvane/wallet.json`);
    assert.equal(statSync(file).mode & 0o777, 0o600);
  });
});

// Every key of a nested object, for JSON.stringify's sorted key list.
function flatKeys(value, out = {}) {
  if (value && typeof value === 'object')
    for (const [k, v] of Object.entries(value)) {
      out[k] = true;
      flatKeys(v, out);
    }
  return out;
}

test('starts Node.js from beside the executable when it is there, else from the search path', async (t) => {
  await t.test('resources/node is used', async (t) => {
    const w = new RuntimeWorld();
    t.after(() => w.close());
    const launcher = path.join(w.appDir, 'resources', 'node');
    writeFileSync(launcher, `#!/bin/sh\nFAKE_RUNTIME_LAUNCHER=bundled exec ${JSON.stringify(process.execPath)} "$@"\n`);
    chmodSync(launcher, 0o755);
    if (!(await w.start(t))) return;
    assert.equal(w.starts()[0].launcher, 'bundled');
  });

  await t.test('no node anywhere is a start failure, not a crash', async (t) => {
    const w = new RuntimeWorld({ env: { PATH: '/nonexistent' } });
    t.after(() => w.close());
    await w.configure();
    if (!(await w.loadWallet(t))) return;
    assert.deepEqual(await w.h.call('start_agent'), {
      err: 'Failed to start agent runtime: No such file or directory (os error 2)',
    });
    assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });
    assert.deepEqual(await w.h.call('list_mcp_tools'), { err: 'Agent not running' });
  });
});

test('start, status and stop of the runtime', async (t) => {
  await t.test('a runtime that exits on shutdown is stopped at once', async (t) => {
    const w = new RuntimeWorld();
    t.after(() => w.close());
    if (!(await w.start(t))) return;
    const pid = w.starts()[0].pid;
    assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: true, pid } });
    const began = performance.now();
    assert.deepEqual(await w.h.call('stop_agent'), { ok: null });
    assert.ok(performance.now() - began < 3000, 'not held for the five seconds of an unresponsive runtime');
    assert.equal(w.requests().at(-1), '{"id":0,"method":"shutdown","params":{}}');
    assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });
    assert.deepEqual(await w.h.call('send_message', { message: 'hi' }), { err: 'Agent not running' });
    assert.throws(() => process.kill(pid, 0), /ESRCH/);
  });

  await t.test('a runtime that ignores shutdown is killed after five seconds', async (t) => {
    const w = new RuntimeWorld({ script: { shutdown: 'ignore' } });
    t.after(() => w.close());
    if (!(await w.start(t))) return;
    const pid = w.starts()[0].pid;
    const began = performance.now();
    assert.deepEqual(await w.h.call('stop_agent'), { ok: null });
    assert.ok(performance.now() - began >= 5000, 'it was given five whole seconds');
    assert.throws(() => process.kill(pid, 0), /ESRCH/);
    assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });
  });

  await t.test(
    'a runtime that stopped answering is ended without waiting for its exchange',
    { timeout: 30000 },
    async (t) => {
      const w = new RuntimeWorld();
      let pids = [];
      t.after(async () => {
        for (const pid of pids) {
          try {
            process.kill(pid, 'SIGKILL');
          } catch {
            /* gone */
          }
        }
        await w.close();
      });
      if (!(await w.start(t))) return;
      const pid = w.starts()[0].pid;
      pids.push(pid);
      process.kill(pid, 'SIGSTOP');
      // Calls run as tasks of their own, so the one meant to hold the exchange goes first and
      // the other only once it has had time to take it.
      const blocked = w.h.call('list_recipes');
      await new Promise((resolve) => setTimeout(resolve, 300));
      // A change, not a read: a read would be answered without waiting for the exchange.
      const queued = w.h.call('uninstall_suite', { suiteId: 's' });
      await new Promise((resolve) => setTimeout(resolve, 200)); // both calls are in the back end
      const began = performance.now();
      assert.deepEqual(await w.h.call('stop_agent'), { ok: null });
      assert.ok(performance.now() - began < 15000, 'the stop waited for the exchange');
      assert.deepEqual(await blocked, { err: 'the agent has stopped' });
      assert.match((await queued).err, /^(Agent not running|the agent has stopped)$/);
      assert.throws(() => process.kill(pid, 0), /ESRCH/, 'the stopped runtime was killed and reaped');
      assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });

      assert.deepEqual(await w.h.call('start_agent'), { ok: null });
      await w.waitFor(() => w.starts().length === 2, 'the runtime to start again');
      pids.push(w.starts()[1].pid);
      assert.deepEqual(await w.h.call('get_current_distro'), { ok: { method: 'get_current_distro', params: {} } });
    },
  );

  await t.test(
    'a second start ends the first runtime, one that ignores its input too, before recording the new one',
    async (t) => {
      const w = new RuntimeWorld({ script: { onInputEnd: 'stay', shutdown: 'ignore' } });
      t.after(async () => {
        for (const s of w.starts()) {
          try {
            process.kill(s.pid, 'SIGKILL');
          } catch {
            /* gone */
          }
        }
        await w.close();
      });
      if (!(await w.start(t))) return;
      const first = w.starts()[0].pid;
      assert.deepEqual(await w.h.call('start_agent'), { ok: null });
      await w.waitFor(() => w.starts().length === 2, 'the second runtime');
      const second = w.starts()[1].pid;
      assert.notEqual(second, first);
      assert.equal(alive(first), false, 'the first runtime still runs beside the second');
      assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: true, pid: second } });
      assert.deepEqual(
        w.requests().map((line) => JSON.parse(line).method),
        ['shutdown'],
        'the first runtime was asked to shut down',
      );
      const answer = await w.h.call('get_current_distro');
      assert.deepEqual(answer, { ok: { method: 'get_current_distro', params: {} } }, 'requests go to the new runtime');
    },
  );

  await t.test('a runtime that exited on its own is reported stopped and its requests say so', async (t) => {
    const w = new RuntimeWorld({ script: { methods: { apply_distro: { result: {}, then: 'exit' } } } });
    t.after(() => w.close());
    if (!(await w.start(t))) return;
    assert.deepEqual(await w.h.call('apply_distro', { name: 'x' }), { ok: null });
    assert.deepEqual(await w.h.call('list_recipes'), { err: 'the agent has stopped' });
    assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null, exit_status: 0 } });
    assert.deepEqual(await w.h.call('stop_agent'), { ok: null });
    assert.deepEqual(await w.h.call('get_agent_status'), { ok: { running: false, pid: null } });
  });
});
