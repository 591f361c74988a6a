#!/usr/bin/env node
// A stand-in for the viruzuvi gateway: `fake_gateway.mjs gateway start --config <config.json5>`.
// It reads the port and token from the configuration file, listens on 127.0.0.1 and answers
// OPTIONS on the chat path with 401, as the real gateway does once it is up.
// Told by its environment to misbehave:
//   FAKE_GATEWAY_DELAY_MS        wait this long before listening (a slow start)
//   FAKE_GATEWAY_NEVER_READY=1   answer every probe with 503
//   FAKE_GATEWAY_SILENT=1        take every request and never answer it
//   FAKE_GATEWAY_PROBE_STATUS    answer probes with this status instead of 401 (e.g. 204)
//   FAKE_GATEWAY_IGNORE_SIGNALS=1  ignore SIGTERM, SIGINT and SIGHUP (only SIGKILL ends it)
//   FAKE_GATEWAY_EXIT_AFTER_MS   exit by itself this long after it is ready
//   FAKE_GATEWAY_EXIT_AT_START   exit with this status at once, before it listens (a crash)
//   FAKE_GATEWAY_STDERR          write this text to standard error first
//   FAKE_GATEWAY_RECORD          append one JSON line per start: pid, arguments, the config text
//   FAKE_GATEWAY_SPLIT_CHARACTERS=1  send the answer in pieces a moment apart, each multi-byte
//                                character cut between two of them
// It ends by itself when the process that started it has gone, so a failed test leaves no
// gateway behind.
import { appendFileSync, readFileSync } from 'node:fs';
import http from 'node:http';

const env = process.env;
const args = process.argv.slice(2);
const configIndex = args.indexOf('--config');
if (args[0] !== 'gateway' || args[1] !== 'start' || configIndex < 0 || !args[configIndex + 1]) {
  process.stderr.write('usage: viruzuvi gateway start --config <path>\n');
  process.exit(2);
}
const configPath = args[configIndex + 1];
const text = readFileSync(configPath, 'utf8');
// Only the leading comment lines are JSON5; the rest is plain JSON.
const config = JSON.parse(
  text
    .split('\n')
    .filter((line) => !line.startsWith('//'))
    .join('\n'),
);
const port = config.gateway.http.port;
const token = config.gateway.auth.token;

if (env.FAKE_GATEWAY_RECORD) {
  appendFileSync(env.FAKE_GATEWAY_RECORD, JSON.stringify({ pid: process.pid, args, configPath, text }) + '\n');
}
if (env.FAKE_GATEWAY_IGNORE_SIGNALS === '1') {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => {});
}

if (env.FAKE_GATEWAY_STDERR) process.stderr.write(env.FAKE_GATEWAY_STDERR);
if (env.FAKE_GATEWAY_EXIT_AT_START) process.exit(Number(env.FAKE_GATEWAY_EXIT_AT_START));

const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) process.exit(0);
}, 300);

const server = http.createServer((req, res) => {
  if (env.FAKE_GATEWAY_SILENT === '1') return;
  if (req.url !== '/v1/chat/completions') {
    res.writeHead(404).end('not found');
    return;
  }
  if (req.method === 'OPTIONS') {
    const status = env.FAKE_GATEWAY_NEVER_READY === '1' ? 503 : Number(env.FAKE_GATEWAY_PROBE_STATUS ?? 401);
    res.writeHead(status).end();
    return;
  }
  if (req.method !== 'POST') {
    res.writeHead(405).end('method not allowed');
    return;
  }
  if (req.headers.authorization !== `Bearer ${token}`) {
    res.writeHead(401, { 'content-type': 'text/plain' }).end('Unauthorized');
    return;
  }
  let body = '';
  req.on('data', (d) => {
    body += d;
  });
  req.on('end', () => {
    let request;
    try {
      request = JSON.parse(body);
    } catch {
      res.writeHead(400, { 'content-type': 'text/plain' }).end('Invalid JSON body');
      return;
    }
    const last = request.messages?.at(-1)?.content ?? '';
    const chunk = {
      id: 'chatcmpl-fake',
      object: 'chat.completion.chunk',
      model: request.model ?? config.agent.model.primary,
      choices: [{ index: 0, delta: { content: `echo: ${last}` }, finish_reason: null }],
    };
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    const line = Buffer.from(`data: ${JSON.stringify(chunk)}\n\n`);
    if (env.FAKE_GATEWAY_SPLIT_CHARACTERS !== '1') {
      res.write(line);
      res.end('data: [DONE]\n\n');
      return;
    }
    // A cut before every continuation byte: no piece ends on a whole character.
    const cuts = [0, ...[...line.keys()].filter((i) => (line[i] & 0xc0) === 0x80), line.length];
    const pieces = cuts.slice(1).map((end, i) => line.subarray(cuts[i], end));
    const next = () => {
      const piece = pieces.shift();
      if (!piece) return res.end('data: [DONE]\n\n');
      res.write(piece);
      setTimeout(next, 15);
    };
    next();
  });
});

function listen() {
  server.listen(port, '127.0.0.1', () => {
    const exitAfter = Number(env.FAKE_GATEWAY_EXIT_AFTER_MS ?? 0);
    if (exitAfter > 0) setTimeout(() => process.exit(0), exitAfter);
  });
}
server.on('error', (e) => {
  process.stderr.write(`fake gateway: ${e.message}\n`);
  process.exit(1);
});
setTimeout(listen, Number(env.FAKE_GATEWAY_DELAY_MS ?? 0));
