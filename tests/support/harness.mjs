// Drives the back end through build/orvane-headless: one JSON call per line in, one answer
// per line out, events as their own lines. Each harness gets its own HOME and data folder
// unless the test passes them.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const BUILD_DIR = process.env.ORVANE_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../build');
export const SOURCE_DIR = process.env.ORVANE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
export const GATEWAY_PROGRAM = path.join(BUILD_DIR, 'resources', 'viruzuvi');
export const RUNTIME_CLI = path.join(BUILD_DIR, 'resources', 'runtime', 'dist', 'cli.js');

// For a test that needs parts built or installed beside the back end, given as [file, what is
// missing without it]: false when every file is there. A missing part fails the test file, so
// that a broken build or copy step never shows green; a local run may skip such tests instead
// with ORVANE_ALLOW_MISSING_PARTS=1.
export function missingPart(parts) {
  const missing = parts.find(([file]) => !existsSync(file));
  if (!missing) return false;
  if (process.env.ORVANE_ALLOW_MISSING_PARTS === '1') return missing[1];
  throw new Error(`${missing[1]}: ${missing[0]} is missing (ORVANE_ALLOW_MISSING_PARTS=1 skips instead)`);
}
export const GATEWAY_PART = [GATEWAY_PROGRAM, 'the gateway program is not built'];
export const RUNTIME_PART = [RUNTIME_CLI, 'the agent runtime is not built'];

// Whether a process of that id still exists (an exited child not yet reaped counts).
export function alive(pid) {
  if (!pid) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Every temporary home this test process made goes when the process ends, so that runs do not
// pile up in the temporary folder (a window test's caches and a copied back end are large).
const tempRoots = [];
process.on('exit', () => {
  for (const root of tempRoots) {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 3 });
    } catch {
      // a child still writing into it: leave it to the system's clean-up
    }
  }
});

export function tempHome() {
  const root = mkdtempSync(path.join(tmpdir(), 'orvane-test-'));
  tempRoots.push(root);
  const home = path.join(root, 'home');
  const data = path.join(root, 'data');
  mkdirSync(home, { recursive: true });
  mkdirSync(data, { recursive: true });
  return { root, home, data, appData: path.join(data, 'orvane-desktop') };
}

export class Harness {
  // options: { home, data, binary, args, env, cwd }
  constructor(options = {}) {
    const folders = options.home ? options : tempHome();
    this.home = folders.home;
    this.data = folders.data;
    this.appData = path.join(this.data, 'orvane-desktop');
    this.binary = options.binary ?? path.join(BUILD_DIR, 'orvane-headless');
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.eventWaiters = [];
    this.stderr = '';
    this.stdoutLines = [];
    this.child = spawn(this.binary, options.args ?? [], {
      env: { ...process.env, HOME: this.home, XDG_DATA_HOME: this.data, ...(options.env ?? {}) },
      cwd: options.cwd,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => {
      this.stderr += d;
    });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.#onLine(line));
    // Once the back end has ended and every line it wrote is read, a call still waiting (or made
    // later) is answered with why, instead of waiting for the test's time limit.
    this.child.on('close', (code, signal) => {
      this.ended = `the back end ended (${signal ?? code}): ${this.stderr.trim()}`;
      for (const waiter of this.pending.values()) waiter({ err: this.ended });
      this.pending.clear();
    });
  }

  #onLine(line) {
    this.stdoutLines.push(line);
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if (msg && 'event' in msg) {
      this.events.push(msg);
      this.eventWaiters = this.eventWaiters.filter((w) => !w(msg));
      return;
    }
    const waiter = this.pending.get(msg.id);
    if (waiter) {
      this.pending.delete(msg.id);
      waiter(msg);
    }
  }

  // Resolves with { ok } or { err }.
  call(cmd, args = {}) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      if (this.ended) return resolve({ err: this.ended });
      this.pending.set(id, (msg) => resolve('err' in msg ? { err: msg.err } : { ok: msg.ok }));
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  // Resolves with the result, throws the error text.
  async ok(cmd, args = {}) {
    const answer = await this.call(cmd, args);
    if ('err' in answer) throw new Error(`${cmd} failed: ${answer.err}`);
    return answer.ok;
  }

  writeRaw(line) {
    this.child.stdin.write(line + '\n');
  }

  // Sends the bytes that `lineFor(id)` makes of the next call id as one line and resolves with
  // the answer given under that id, as call() does.
  callRaw(lineFor) {
    const id = this.nextId++;
    return new Promise((resolve) => {
      if (this.ended) return resolve({ err: this.ended });
      this.pending.set(id, (msg) => resolve('err' in msg ? { err: msg.err } : { ok: msg.ok }));
      this.child.stdin.write(Buffer.concat([Buffer.from(lineFor(id)), Buffer.from('\n')]));
    });
  }

  waitForEvent(predicate, timeoutMs = 10000) {
    const found = this.events.find(predicate);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for an event')), timeoutMs);
      this.eventWaiters.push((msg) => {
        if (!predicate(msg)) return false;
        clearTimeout(timer);
        resolve(msg);
        return true;
      });
    });
  }

  // Ends standard input and waits for the harness to exit.
  async close() {
    this.child.stdin.end();
    return this.exited;
  }

  kill() {
    // Calls still on their way into the killed process's input are lost, not an error here.
    this.child.stdin.on('error', () => {});
    this.child.kill('SIGKILL');
    return this.exited;
  }
}
