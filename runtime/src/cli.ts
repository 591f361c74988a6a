#!/usr/bin/env node
// Entry point: node dist/cli.js --config <runtime-config.json>
// Standard output carries protocol lines only; every diagnostic goes to
// standard error.
import * as fs from 'node:fs';
import * as path from 'node:path';
import * as readline from 'node:readline';
import { loadConfig } from './config';
import { Output, ParamError, parseRequest, type Request } from './protocol';
import { Runtime } from './runtime';

// Libraries must never write to stdout: route console output to stderr.
for (const level of ['log', 'info', 'debug', 'warn'] as const) {
  console[level] = (...args: unknown[]) => console.error(...args);
}

// How long MCP servers are given after SIGTERM before they are killed: short, so that
// nothing the runtime started is left a few seconds after the desktop has gone.
const SHUTDOWN_GRACE_MS = 2_000;

function configPath(argv: string[]): string | undefined {
  const i = argv.indexOf('--config');
  if (i >= 0) return argv[i + 1];
  return argv.find((a) => a.startsWith('--config='))?.slice('--config='.length);
}

function main(): void {
  const file = configPath(process.argv.slice(2));
  if (!file) {
    console.error('usage: orvane-runtime --config <runtime-config.json>');
    process.exit(2);
  }
  let runtime: Runtime;
  try {
    const config = loadConfig(file, process.env);
    fs.mkdirSync(path.join(config.workspacePath, '.orvane'), { recursive: true });
    runtime = new Runtime(config, process.env);
  } catch (err) {
    console.error(`orvane-runtime: ${(err as Error).message}`);
    process.exit(2);
  }

  const out = new Output((line) => {
    process.stdout.write(line);
  });
  // The reader of our stdout has gone: nothing left to answer to.
  process.stdout.on('error', () => void stop(0));

  let stopping = false;
  async function stop(code: number): Promise<void> {
    if (stopping) return;
    stopping = true;
    await runtime.mcp.closeAll(SHUTDOWN_GRACE_MS);
    process.exit(code);
  }

  // Requests are served one at a time, in order, so stream lines and answers
  // never interleave.
  let queue: Promise<void> = Promise.resolve();
  async function serve(req: Request): Promise<void> {
    const handler = Object.hasOwn(runtime.methods, req.method) ? runtime.methods[req.method] : undefined;
    if (!handler) {
      out.fail(req.id, `Unknown method: ${req.method}`);
      return;
    }
    try {
      const result = await handler(req.params, (event, data) => out.event(event, data));
      out.answer(req.id, result);
    } catch (err) {
      const text = err instanceof Error ? err.message : String(err);
      if (!(err instanceof ParamError)) console.error(`orvane-runtime: ${req.method} failed: ${text}`);
      out.fail(req.id, text || `${req.method} failed`);
    }
  }

  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
  lines.on('line', (raw) => {
    const line = raw.trim();
    if (line === '' || stopping) return;
    const parsed = parseRequest(line);
    if (!parsed.ok) {
      queue = queue.then(() => out.fail(parsed.id, parsed.error));
      return;
    }
    if (parsed.request.method === 'shutdown') {
      // Asked to stop: leave at once, whatever is still queued.
      void stop(0);
      return;
    }
    const req = parsed.request;
    queue = queue.then(() => serve(req));
  });
  process.on('SIGTERM', () => void stop(0));
  process.on('SIGINT', () => void stop(0));
  // A stray failure inside a library must not take the agent down with it.
  process.on('unhandledRejection', (reason) => console.error('orvane-runtime: unhandled rejection:', reason));
  process.on('uncaughtException', (err) => console.error('orvane-runtime: uncaught exception:', err));

  // The desktop has closed our stdin: finish what was asked, then leave.
  lines.on('close', () => {
    void queue.then(() => stop(0));
  });

  runtime.start();
}

main();
