// Run inside a network namespace of its own (see restart_agent.test.mjs): brings its loopback
// up, takes every gateway port, asks the back end to start the gateway and prints what the
// start and the status answered as one JSON line.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Harness, tempHome } from '../../support/harness.mjs';

execFileSync('ip', ['link', 'set', 'lo', 'up']);
const listeners = [];
for (let port = 18800; port <= 18899; port++) {
  const server = net.createServer();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  listeners.push(server);
}
const folders = tempHome();
mkdirSync(folders.appData, { recursive: true });
writeFileSync(
  path.join(folders.appData, 'agent-config.json'),
  JSON.stringify({ name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-test', agent_id: null }),
);
const h = new Harness(folders);
const start = await h.call('start_sidecar');
const status = (await h.call('sidecar_status')).ok;
await h.close();
for (const server of listeners) server.close();
process.stdout.write(JSON.stringify({ start, status }) + '\n');
