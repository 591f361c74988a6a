#!/usr/bin/env node
// A scripted stand-in for the agent runtime: reads one JSON request per line on standard
// input and answers as its script says. The script is the JSON file named by
// FAKE_RUNTIME_SCRIPT, read again for every request so a test can change it between calls:
//
//   {
//     "methods": { "<method>": <reply>, ... },   // methods not listed are echoed
//     "shutdown": "exit" | "ignore",            // what "shutdown" does (default: exit)
//     "onInputEnd": "exit" | "stay",            // the end of standard input (default: exit)
//     "startup": [<line>, ...]                   // written once at start
//   }
//
// A reply is an object of these optional members, applied in this order:
//   "delayMs": n          wait before answering
//   "lines": [<line>...]  raw lines to write instead of the answer; a string is written as
//                         is with every __ID__ replaced by the request id, {"base64": "..."}
//                         as the bytes it encodes (which need not be UTF-8), anything else as
//                         its compact JSON
//   "result": v / "error": e   the answer {"id": <request id>, "result": v} or {..., "error": e}
//                         (written when "lines" is absent; neither: {"id": <id>} alone)
//   "silent": true        write nothing
//   "then": "exit" | "close" | "crash"   exit 0, close standard output, or exit 3 at once
// An echo answers {"id": <id>, "result": {"method": <method>, "params": <params>}}.
//
// FAKE_RUNTIME_LOG, when set, names a file that gets one JSON line per event:
//   {"start": {"script", "argv": [...], "apiKey", "launcher", "pid"}}, {"request": "<raw line>"} as each
//   line arrives, and {"answered": <id>} just before a reply is written (so a reader that has the
//   reply in hand always finds the entry too).
import { appendFileSync, closeSync, readFileSync } from 'node:fs';
import readline from 'node:readline';

const scriptPath = process.env.FAKE_RUNTIME_SCRIPT;
const logPath = process.env.FAKE_RUNTIME_LOG;

function script() {
  if (!scriptPath) return {};
  try {
    return JSON.parse(readFileSync(scriptPath, 'utf8'));
  } catch {
    return {};
  }
}

function log(entry) {
  if (logPath) appendFileSync(logPath, JSON.stringify(entry) + '\n');
}

let outputOpen = true;
function write(line) {
  if (outputOpen) process.stdout.write(Buffer.concat([Buffer.from(line), Buffer.from('\n')]));
}

function lineText(line, id) {
  if (typeof line === 'string') return line.replaceAll('__ID__', String(id));
  if (typeof line?.base64 === 'string' && Object.keys(line).length === 1) return Buffer.from(line.base64, 'base64');
  return JSON.stringify(line);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answer(request, reply) {
  const id = request.id;
  if (reply.delayMs) await sleep(reply.delayMs);
  log({ answered: id });
  if (reply.silent) {
    // nothing written
  } else if (Array.isArray(reply.lines)) {
    for (const line of reply.lines) write(lineText(line, id));
  } else {
    const out = { id };
    if ('result' in reply) out.result = reply.result;
    if ('error' in reply) out.error = reply.error;
    write(JSON.stringify(out));
  }
  if (reply.then === 'exit') process.exit(0);
  if (reply.then === 'crash') process.exit(3);
  if (reply.then === 'close') {
    outputOpen = false;
    closeSync(1);
  }
}

log({
  start: {
    script: process.argv[1],
    argv: process.argv.slice(2),
    apiKey: process.env.ANTHROPIC_API_KEY ?? null,
    launcher: process.env.FAKE_RUNTIME_LAUNCHER ?? null,
    pid: process.pid,
  },
});
for (const line of script().startup ?? []) write(lineText(line, 0));

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
// Logged as each line arrives, also while an earlier request is still being answered.
input.on('line', (raw) => log({ request: raw }));
for await (const raw of input) {
  let request;
  try {
    request = JSON.parse(raw);
  } catch {
    continue;
  }
  const current = script();
  if (request.method === 'shutdown') {
    if ((current.shutdown ?? 'exit') === 'exit') process.exit(0);
    continue;
  }
  const reply = current.methods?.[request.method];
  await answer(request, reply ?? { result: { method: request.method, params: request.params } });
}
if ((script().onInputEnd ?? 'exit') === 'stay') setInterval(() => {}, 1 << 30);
