import '../../support/offline.mjs';
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { alive, gatewayApp, holdPort, killAll, probe, sleep, until } from './gateway_app.mjs';

after(killAll);

const STOPPED = { pid: null, port: null, running: false, status: 'stopped' };

test('refuses to start without an agent configuration and writes no file', async (t) => {
  const h = gatewayApp();
  t.after(() => h.close());
  assert.deepEqual(Object.keys(await h.ok('sidecar_status')), ['pid', 'port', 'running', 'status']);
  assert.deepEqual(await h.call('start_sidecar'), { err: 'Agent not configured. Please configure agent first.' });
  assert.equal(existsSync(h.defaultConfigPath), false);
  assert.deepEqual(h.starts(), []);
  // The status says why no gateway runs.
  const status = await h.ok('sidecar_status');
  assert.deepEqual(status, { error: 'Agent not configured. Please configure agent first.', ...STOPPED });
  assert.deepEqual(Object.keys(status), ['error', 'pid', 'port', 'running', 'status']);
});

test('starts the gateway with its own configuration file, reports it and stops it', async (t) => {
  const h = gatewayApp({ agentConfig: { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-ant-9' } });
  t.after(() => h.close());
  const before = Math.floor(Date.now() / 1000);
  const handle = await h.ok('start_sidecar');
  assert.deepEqual(Object.keys(handle), ['port', 'pid', 'start_time', 'health_status', 'restart_count']);
  assert.equal(handle.health_status, 'healthy');
  assert.equal(handle.restart_count, 0);
  assert.ok(handle.port >= 18800 && handle.port <= 18899, `port ${handle.port}`);
  assert.ok(handle.start_time >= before && handle.start_time <= before + 5);

  const [start] = h.starts();
  assert.equal(start.pid, handle.pid);
  assert.deepEqual(start.args, ['gateway', 'start', '--config', h.defaultConfigPath]);
  assert.equal(statSync(h.defaultConfigPath).mode & 0o777, 0o600);
  const config = start.config;
  assert.equal(config.agent.model.primary, 'anthropic/claude-sonnet-4-5', 'one provider, one model');
  assert.equal(config.agent.workspace, path.join(h.home, '.orvane', 'workspace'));
  assert.deepEqual(config.env.vars, { ANTHROPIC_API_KEY: 'sk-ant-9' });
  assert.equal(config.gateway.http.port, handle.port);
  assert.match(config.gateway.auth.token, /^[A-Za-z0-9]{32}$/);
  assert.equal(config.identity.name, 'Kavrel');
  assert.equal(config.skills, null);
  assert.equal(await probe(handle.port), 401);

  const status = await h.ok('sidecar_status');
  assert.deepEqual(Object.keys(status), ['pid', 'port', 'running', 'status', 'uptime']);
  assert.equal(status.running, true);
  assert.equal(status.status, 'Healthy');
  assert.equal(status.pid, handle.pid);
  assert.equal(status.port, handle.port);
  assert.ok(status.uptime >= 0 && status.uptime < 10);

  assert.deepEqual(await h.call('stop_sidecar'), { ok: null });
  assert.equal(alive(handle.pid), false);
  assert.deepEqual(await h.call('stop_sidecar'), { err: 'Gateway is not running' });
  assert.deepEqual(await h.ok('sidecar_status'), STOPPED);
});

test('names one provider and one model in primary, whichever way the model is stored', async (t) => {
  const h = gatewayApp({ agentConfig: {} });
  t.after(() => h.close());
  const cases = [
    { model: 'claude-sonnet-4-5', primary: 'anthropic/claude-sonnet-4-5', key: 'ANTHROPIC_API_KEY' },
    { model: 'openai/gpt-4o', primary: 'openai/gpt-4o', key: 'OPENAI_API_KEY' },
    { model: 'openrouter/meta/llama-3', primary: 'anthropic/openrouter/meta/llama-3', key: 'ANTHROPIC_API_KEY' },
  ];
  for (const [i, c] of cases.entries()) {
    await h.ok('save_agent_config', { name: 'A', model: c.model, apiKey: 'k', agentId: null });
    await h.ok('start_sidecar');
    const config = h.starts()[i].config;
    assert.equal(config.agent.model.primary, c.primary, c.model);
    assert.deepEqual(Object.keys(config.env.vars), [c.key], c.model);
  }
  await h.ok('stop_sidecar');
});

test('uses the next free port when the first ones are taken', async (t) => {
  const held = [];
  for (let port = 18800; held.length < 2 && port < 18899; port++) {
    const release = await holdPort(port);
    if (release) held.push({ port, release });
  }
  const h = gatewayApp({ agentConfig: {} });
  t.after(async () => {
    await h.close();
    for (const { release } of held) await release();
  });
  const handle = await h.ok('start_sidecar');
  for (const { port } of held) assert.notEqual(handle.port, port);
  assert.ok(handle.port > held[0].port);
  await h.ok('stop_sidecar');
});

test('a second start stops the gateway it replaces', async (t) => {
  const h = gatewayApp({ agentConfig: {} });
  t.after(() => h.close());
  const first = await h.ok('start_sidecar');
  const second = await h.ok('start_sidecar');
  assert.notEqual(second.pid, first.pid);
  assert.notEqual(second.port, first.port);
  assert.equal(alive(first.pid), false, 'the first gateway is left running');
  assert.equal(alive(second.pid), true);
  assert.equal((await h.ok('sidecar_status')).pid, second.pid);
  await h.ok('stop_sidecar');
  assert.equal(alive(second.pid), false);
});

test('reports a gateway that was killed from outside as stopped and stops it without a kill', async (t) => {
  const h = gatewayApp({ agentConfig: {} });
  t.after(() => h.close());
  const handle = await h.ok('start_sidecar');
  process.kill(handle.pid, 'SIGKILL');
  await until(async () => (await h.ok('sidecar_status')).status === 'Stopped', 'the status to see the exit');
  const status = await h.ok('sidecar_status');
  assert.equal(status.running, false);
  assert.equal(status.pid, handle.pid);
  assert.deepEqual(await h.call('stop_sidecar'), { ok: null });
  assert.deepEqual(await h.ok('sidecar_status'), STOPPED);
});

test('stops a gateway that exited by itself and one that ignores polite signals', async (t) => {
  await t.test('exited by itself', async () => {
    const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_EXIT_AFTER_MS: '1500' } });
    const handle = await h.ok('start_sidecar');
    await until(async () => (await h.ok('sidecar_status')).status === 'Stopped', 'the gateway to exit');
    assert.equal(alive(handle.pid), false);
    assert.deepEqual(await h.call('stop_sidecar'), { ok: null });
    await h.close();
  });
  await t.test('ignores SIGTERM, SIGINT and SIGHUP', async () => {
    const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_IGNORE_SIGNALS: '1' } });
    const handle = await h.ok('start_sidecar');
    assert.deepEqual(await h.call('stop_sidecar'), { ok: null });
    assert.equal(alive(handle.pid), false);
    await h.close();
  });
});

test('a gateway that exits during its start fails the start at once, naming its exit status', async (t) => {
  const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_EXIT_AT_START: '3' } });
  t.after(() => h.close());
  const began = Date.now();
  assert.deepEqual(await h.call('start_sidecar'), { err: 'Gateway exited during start with status 3' });
  assert.ok(Date.now() - began < 10000, 'it was probed on after it had exited');
  assert.equal(h.starts().length, 1);
  assert.deepEqual(await h.ok('sidecar_status'), { error: 'Gateway exited during start with status 3', ...STOPPED });
});

test('waits for a slow gateway, shows the earlier state meanwhile and stops it once started', async (t) => {
  const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_DELAY_MS: '1500' } });
  t.after(() => h.close());
  const starting = h.call('start_sidecar');
  await until(() => h.starts().length === 1, 'the gateway process');
  assert.deepEqual(await h.ok('sidecar_status'), STOPPED);
  // The stop waits for the start before it, then stops what that start left.
  const stopping = h.call('stop_sidecar');
  const { ok: handle } = await starting;
  assert.equal(handle.health_status, 'healthy');
  assert.deepEqual(await stopping, { ok: null });
  assert.equal(alive(handle.pid), false);
  assert.deepEqual(await h.ok('sidecar_status'), STOPPED);
});

test('counts a 2xx answer to the probe as ready', async (t) => {
  const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_PROBE_STATUS: '204' } });
  t.after(() => h.close());
  assert.equal((await h.ok('start_sidecar')).health_status, 'healthy');
  await h.ok('stop_sidecar');
});

test('update_gateway_config restarts the gateway, also when none runs', async (t) => {
  const h = gatewayApp({ agentConfig: {} });
  t.after(() => h.close());
  assert.deepEqual(await h.call('update_gateway_config'), { ok: null });
  const first = await h.ok('sidecar_status');
  assert.equal(first.running, true);
  assert.deepEqual(await h.call('update_gateway_config'), { ok: null });
  const second = await h.ok('sidecar_status');
  assert.notEqual(second.pid, first.pid);
  assert.equal(alive(first.pid), false);
  await h.ok('stop_sidecar');

  const none = gatewayApp();
  assert.deepEqual(await none.call('update_gateway_config'), {
    err: 'Agent not configured. Please configure agent first.',
  });
  await none.close();
});

test('update_gateway_config_with_settings starts the gateway on the file written from the settings', async (t) => {
  const settings = {
    provider: 'openai',
    apiKey: 'sk-openai',
    model: 'gpt-4o',
    agentName: 'Settings Agent',
    workspacePath: '~/settings-ws',
    mcpServers: [
      { name: 'files', command: 'npx', args: ['-y', 'files'], env: null, enabled: true },
      { name: 'off', command: 'npx', args: [], env: null, enabled: false },
      { name: 'git', command: 'uvx', args: [], env: { T: '1' }, enabled: true },
    ],
    theme: 'system',
    onchainEnabled: false,
  };
  const h = gatewayApp({ agentConfig: { model: 'anthropic/claude-sonnet-4-5' }, settings });
  t.after(() => h.close());
  const earlier = await h.ok('start_sidecar');
  // No wallet is loaded here: the gateway restarts and the answer says why the agent did not.
  assert.deepEqual(await h.call('update_gateway_config_with_settings'), { ok: { agent_error: 'Wallet not loaded' } });
  assert.equal(alive(earlier.pid), false);

  const starts = h.starts();
  assert.equal(starts.length, 2, 'one gateway for the settings, none from the agent configuration');
  const configPath = path.join(h.home, 'settings-ws', '.viruzuvi', 'config.json5');
  assert.deepEqual(starts[1].args, ['gateway', 'start', '--config', configPath]);
  const config = starts[1].config;
  assert.equal(config.agent.workspace, path.join(h.home, 'settings-ws'));
  assert.equal(config.agent.model.primary, 'openai/gpt-4o');
  assert.deepEqual(config.env.vars, { OPENAI_API_KEY: 'sk-openai' });
  assert.equal(config.identity.name, 'Settings Agent');
  assert.deepEqual(Object.keys(config.skills.mcp.servers).sort(), ['files', 'git']);
  assert.deepEqual(config.skills.mcp.servers.git, { command: 'uvx', args: [], env: { T: '1' } });
  assert.equal(config.gateway.http.port, earlier.port, 'the port of the gateway started last');
  assert.equal(statSync(configPath).mode & 0o777, 0o600);

  const status = await h.ok('sidecar_status');
  assert.equal(status.running, true);
  assert.equal(status.pid, starts[1].pid);
  assert.equal(status.port, earlier.port);
  assert.equal(await probe(earlier.port), 401);
  await h.ok('stop_sidecar');
});

test('update_gateway_config_with_settings uses the default settings without a settings file', async (t) => {
  const h = gatewayApp();
  t.after(() => h.close());
  // No agent is configured here: the gateway restarts and the answer says why the agent did not.
  assert.deepEqual(await h.call('update_gateway_config_with_settings'), {
    ok: { agent_error: 'Agent not configured' },
  });
  const [start] = h.starts();
  assert.equal(start.config.agent.model.primary, 'anthropic/claude-sonnet-4-5');
  assert.equal(start.config.identity.name, 'Kavrel');
  assert.deepEqual(Object.keys(start.config.skills.mcp.servers), ['filesystem']);
  assert.deepEqual(start.config.env.vars, { ANTHROPIC_API_KEY: '' });
  assert.ok(start.config.gateway.http.port >= 18800 && start.config.gateway.http.port <= 18899);
  await h.ok('stop_sidecar');
});

test('finds the gateway in the bundle folder and on the search path, and says so when it is nowhere', async (t) => {
  for (const layout of ['Resources', 'path']) {
    await t.test(layout, async () => {
      const h = gatewayApp({ agentConfig: {}, layout });
      const handle = await h.ok('start_sidecar');
      if (layout === 'path') assert.equal(h.starts()[0].args[0], 'gateway');
      assert.equal(handle.health_status, 'healthy');
      await h.ok('stop_sidecar');
      await h.close();
    });
  }
  await t.test('nowhere', async () => {
    const h = gatewayApp({ agentConfig: {}, layout: 'none' });
    assert.deepEqual(await h.call('start_sidecar'), { err: 'ViruZuvi binary not found in PATH or bundled resources' });
    await h.close();
  });
  await t.test('a folder in its place', async () => {
    const h = gatewayApp({ agentConfig: {}, layout: 'directory' });
    const answer = await h.call('start_sidecar');
    assert.match(answer.err, /^Failed to spawn ViruZuvi Gateway: /);
    await h.close();
  });
});

test('auto-start starts the gateway a second after start-up and the close stops it', async (t) => {
  await t.test('with an agent configuration', async () => {
    const h = gatewayApp({ agentConfig: {}, args: ['--gateway-tasks'] });
    await until(() => h.stdoutLines.includes('ViruZuvi Gateway started successfully'), 'the auto-start line');
    const status = await h.ok('sidecar_status');
    assert.equal(status.running, true);
    await h.close();
    assert.ok(h.stdoutLines.includes('ViruZuvi Gateway stopped cleanly'), h.stdoutLines.join('\n'));
    assert.equal(alive(status.pid), false);
    assert.equal(h.stderr, '');
  });
  await t.test('without one it prints nothing', async () => {
    const h = gatewayApp({ args: ['--gateway-tasks'] });
    await sleep(2000);
    assert.deepEqual(await h.ok('sidecar_status'), STOPPED);
    assert.deepEqual(h.starts(), []);
    await h.close();
    assert.deepEqual(
      h.stdoutLines.filter((l) => !l.startsWith('{')),
      [],
    );
    assert.equal(h.stderr, 'Failed to stop Gateway on quit: Gateway is not running\n');
  });
  await t.test('a failed auto-start is reported on standard error', async () => {
    const h = gatewayApp({ agentConfig: {}, layout: 'none', args: ['--gateway-tasks'] });
    await until(() => h.stderr.includes('\n'), 'the failure line');
    assert.equal(h.stderr, 'Failed to auto-start Gateway: ViruZuvi binary not found in PATH or bundled resources\n');
    await h.close();
  });
});

test('SIGTERM, SIGINT and SIGHUP stop the gateway as the close does and end the back end', async (t) => {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    await t.test(signal, async () => {
      const h = gatewayApp({ agentConfig: {}, args: ['--gateway-tasks'] });
      await until(() => h.stdoutLines.includes('ViruZuvi Gateway started successfully'), 'the auto-start line');
      const { pid } = await h.ok('sidecar_status');
      h.child.kill(signal);
      const { code, signal: endedBy } = await h.exited;
      assert.deepEqual({ code, endedBy }, { code: 0, endedBy: null });
      assert.ok(h.stdoutLines.includes('ViruZuvi Gateway stopped cleanly'), h.stdoutLines.join('\n'));
      assert.equal(alive(pid), false);
      assert.equal(h.stderr, '');
    });
  }
});

// A gateway that takes the probe and never answers it keeps its start probing for half a
// minute; the close must not wait for that.
test('closing while the gateway start is still probing ends at once and stops that gateway', async (t) => {
  await t.test('the auto-start', { timeout: 20000 }, async () => {
    const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_SILENT: '1' }, args: ['--gateway-tasks'] });
    await until(() => h.starts().length === 1, 'the gateway process');
    const [{ pid }] = h.starts();
    const { code } = await h.close();
    assert.equal(code, 0);
    assert.equal(alive(pid), false);
    assert.ok(h.stdoutLines.includes('ViruZuvi Gateway stopped cleanly'), h.stdoutLines.join('\n'));
  });
  await t.test("the page's start", { timeout: 20000 }, async () => {
    const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_SILENT: '1' }, args: ['--gateway-tasks'] });
    // Before the auto-start's second has passed, so that this start is the one probing.
    const starting = h.call('start_sidecar');
    await until(() => h.starts().length === 1, 'the gateway process');
    const [{ pid }] = h.starts();
    const { code } = await h.close();
    assert.equal(code, 0);
    assert.deepEqual(await starting, { err: 'Gateway start abandoned: the application is closing' });
    assert.equal(alive(pid), false);
    assert.equal(h.starts().length, 1, 'a gateway was started after the close');
    assert.ok(h.stdoutLines.includes('ViruZuvi Gateway stopped cleanly'), h.stdoutLines.join('\n'));
  });
});
