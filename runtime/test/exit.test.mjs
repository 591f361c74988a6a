import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as path from 'node:path';
import { RUNTIME_DIR, RuntimeProcess, alive, childrenOf } from './support/runtime.mjs';

// Ignores SIGTERM and the end of its input: only SIGKILL ends it.
const STUBBORN_SERVER = path.join(RUNTIME_DIR, '..', 'tests', 'support', 'stubborn_mcp_server.mjs');

const WAYS_TO_END = [
  { name: 'on SIGTERM', end: (rt) => rt.proc.kill('SIGTERM') },
  { name: 'at the end of its standard input', end: (rt) => rt.proc.stdin.end() },
  { name: 'on shutdown', end: (rt) => rt.writeLine(JSON.stringify({ id: 0, method: 'shutdown', params: {} })) },
];

for (const way of WAYS_TO_END) {
  test(`ends an MCP server that ignores SIGTERM when it exits ${way.name}`, async () => {
    const rt = new RuntimeProcess();
    let servers = [];
    try {
      await rt.call('mcp_add_server', {
        name: 'stubborn',
        description: '',
        command: process.execPath,
        args: [STUBBORN_SERVER],
        env: null,
        enabled: true,
        builtIn: false,
      });
      const s = await rt.waitForServer('stubborn', (x) => x.status !== 'connecting');
      assert.equal(s.status, 'connected', JSON.stringify(s));
      servers = childrenOf(rt.proc.pid);
      assert.equal(servers.length, 1);
      way.end(rt);
      assert.equal((await rt.exited).code, 0);
      for (let i = 0; i < 100 && servers.some(alive); i++) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(servers.filter(alive), [], 'the server outlived the runtime');
    } finally {
      for (const pid of servers) if (alive(pid)) process.kill(pid, 'SIGKILL');
      if (rt.proc.exitCode === null) rt.proc.kill('SIGKILL');
    }
  });
}
