// A back end holding an agent configuration and an unlocked wallet, ready for start_agent. When
// the test ends, however it went, the processes it was told of (h.started: the runtime, MCP
// servers) and everything below them are killed and the back end is closed.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { Harness, alive } from './harness.mjs';
import { descendants } from './processes.mjs';

export async function agentHarness(t, options = {}) {
  const h = new Harness(options);
  h.started = [];
  t.after(async () => {
    for (const pid of h.started.flatMap((p) => (alive(p) ? [p, ...descendants(p)] : []))) {
      if (alive(pid)) process.kill(pid, 'SIGKILL');
    }
    const closing = h.close();
    const timer = setTimeout(() => h.kill(), 10000);
    await closing;
    clearTimeout(timer);
  });
  await h.ok('save_agent_config', { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-test' });
  await h.ok('import_wallet', { privateKey: '0x' + '2a'.repeat(32), password: 'correct horse' });
  return h;
}

// Polls `check` every 100 ms until it gives a truthy value, which it answers.
export async function until(check, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
