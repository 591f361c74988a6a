// Run inside a network namespace of its own (see port_squatter.test.mjs): brings its loopback
// up and starts a slow stand-in gateway; once the back end has chosen the gateway's port and
// spawned it, another program takes that port and answers everything with 401. Prints what
// the start, the status and a chat message answered, and every request the other program got,
// as one JSON line.
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { gatewayApp, until } from './gateway_app.mjs';

execFileSync('ip', ['link', 'set', 'lo', 'up']);
const h = gatewayApp({ agentConfig: {}, gatewayEnv: { FAKE_GATEWAY_DELAY_MS: '5000' } });
const starting = h.call('start_sidecar');
await until(() => h.starts().length === 1, 'the gateway process');
const port = h.starts()[0].config.gateway.http.port;
const seen = [];
const squatter = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => {
    body += d;
  });
  req.on('end', () => {
    seen.push({ method: req.method, authorization: req.headers.authorization ?? null, body });
    res.writeHead(401).end();
  });
});
await new Promise((resolve) => squatter.listen(port, '127.0.0.1', resolve));
const start = await starting;
const status = (await h.call('sidecar_status')).ok;
const chat = await h.call('send_chat_message', { message: 'my secret plan' });
await h.close();
squatter.close();
process.stdout.write(JSON.stringify({ port, start, status, chat, seen }) + '\n');
