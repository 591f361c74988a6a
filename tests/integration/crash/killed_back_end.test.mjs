// The back end killed outright (SIGKILL: no close road runs) takes everything it started with it:
// the real gateway, the real runtime and an MCP server of the runtime that ignores SIGTERM.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { GATEWAY_PART, Harness, RUNTIME_PART, SOURCE_DIR, alive, missingPart } from '../../support/harness.mjs';
import { commandLine, descendants, waitFor } from '../../support/webdriver.mjs';

const STUBBORN_SERVER = path.join(SOURCE_DIR, 'tests', 'support', 'stubborn_mcp_server.mjs');
const skip = missingPart([GATEWAY_PART, RUNTIME_PART]);

test(
  'after kill -9 of the back end no process it or its runtime started is left',
  { skip, timeout: 90000 },
  async (t) => {
    const h = new Harness();
    let family = [];
    t.after(async () => {
      for (const pid of family) if (alive(pid)) process.kill(pid, 'SIGKILL');
      if (alive(h.child.pid)) await h.kill();
    });
    await h.ok('save_agent_config', { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-test' });
    await h.ok('import_wallet', { privateKey: '0x' + '2a'.repeat(32), password: 'correct horse' });
    const gateway = await h.ok('start_sidecar');
    await h.ok('start_agent');
    const runtime = (await h.ok('get_agent_status')).pid;
    await h.ok('add_mcp_server', {
      name: 'stubborn',
      description: 'Ignores SIGTERM',
      command: process.execPath,
      args: [STUBBORN_SERVER],
      env: {},
      enabled: true,
    });
    await waitFor(
      async () => {
        const servers = await h.ok('list_mcp_servers');
        return servers.find((s) => s.name === 'stubborn')?.status === 'connected';
      },
      { timeout: 30000, interval: 100, what: 'the MCP server to connect' },
    );
    family = descendants(h.child.pid);
    const server = family.find((pid) => commandLine(pid).includes(STUBBORN_SERVER));
    assert.ok(
      family.includes(gateway.pid) && family.includes(runtime) && server,
      `not all started: ${family.map((pid) => `${pid} ${commandLine(pid)}`).join('\n')}`,
    );

    await h.kill();
    const deadline = Date.now() + 5000;
    while (family.some(alive) && Date.now() < deadline) await sleep(100);
    assert.deepEqual(family.filter(alive).map(commandLine), [], 'left running five seconds after the kill');
  },
);
