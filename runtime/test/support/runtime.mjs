// Starts the built runtime as the desktop does: `node dist/cli.js --config
// <workspace>/.orvane/runtime-config.json`, stdin and stdout piped.
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';

export const RUNTIME_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const CLI = path.join(RUNTIME_DIR, 'dist', 'cli.js');
export const MEMORY_SERVER = path.join(
  RUNTIME_DIR,
  'node_modules',
  '@modelcontextprotocol',
  'server-memory',
  'dist',
  'index.js',
);
export const FILESYSTEM_SERVER = path.join(
  RUNTIME_DIR,
  'node_modules',
  '@modelcontextprotocol',
  'server-filesystem',
  'dist',
  'index.js',
);
export const FIXTURE_SERVER = path.join(RUNTIME_DIR, 'test', 'support', 'mcp_fixture.mjs');

const ANSWER_TIMEOUT_MS = 30_000;

export function makeWorkspace() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-runtime-test-'));
}

// The configuration file exactly as the desktop writes it: pretty JSON,
// keys in ascending order, no line feed after the closing brace.
export function writeConfig(workspace, { model = 'anthropic/claude-test', apiKey = 'sk-test-key' } = {}) {
  const config = {
    agentName: 'default',
    model,
    orvane: {
      contracts: {
        batcher: '0x0000000000000000000000000000000000000001',
        core: '0x0000000000000000000000000000000000000002',
        registry: '0x0000000000000000000000000000000000000003',
        reputation: '0x0000000000000000000000000000000000000004',
        staking: '0x0000000000000000000000000000000000000005',
      },
      rpcUrl: 'https://sepolia.base.org',
      walletPath: `${workspace}/.orvane/wallet.json`,
    },
    viruzuvi: { apiKeys: { anthropic: apiKey }, port: 18900 },
    workspacePath: workspace,
  };
  const file = path.join(workspace, '.orvane', 'runtime-config.json');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(config, null, 2), { mode: 0o600 });
  return file;
}

export function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const key of [
    'ANTHROPIC_BASE_URL',
    'OPENAI_BASE_URL',
    'OPENROUTER_BASE_URL',
    'OLLAMA_HOST',
    'ANTHROPIC_API_KEY',
    'OPENAI_API_KEY',
    'BRAVE_API_KEY',
    'GITHUB_PERSONAL_ACCESS_TOKEN',
  ])
    delete env[key];
  return { ...env, ...extra };
}

export class RuntimeProcess {
  constructor({ workspace = makeWorkspace(), model, apiKey, env = {}, stderr = 'pipe' } = {}) {
    this.workspace = workspace;
    this.configFile = writeConfig(workspace, { model, apiKey });
    this.proc = spawn(process.execPath, [CLI, '--config', this.configFile], {
      stdio: ['pipe', 'pipe', stderr],
      env: cleanEnv({ ANTHROPIC_API_KEY: apiKey ?? 'sk-test-key', ...env }),
    });
    this.stderr = '';
    this.proc.stderr?.setEncoding('utf8');
    this.proc.stderr?.on('data', (c) => (this.stderr += c));
    this.lines = [];
    this.waiters = [];
    this.nextId = 1;
    let buffer = '';
    this.proc.stdout.setEncoding('utf8');
    this.proc.stdout.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        this.push(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
      }
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exited.then(() => this.push(null));
  }

  push(line) {
    this.lines.push(line);
    const waiters = this.waiters;
    this.waiters = [];
    for (const w of waiters) w();
  }

  // The next stdout line, parsed; every line must be one JSON object.
  async nextLine() {
    const deadline = Date.now() + ANSWER_TIMEOUT_MS;
    while (this.lines.length === 0) {
      if (Date.now() > deadline) throw new Error(`no line from the runtime in time; stderr:\n${this.stderr}`);
      await new Promise((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 200);
      });
    }
    const line = this.lines.shift();
    if (line === null) {
      this.lines.unshift(null);
      throw new Error(`the runtime has exited; stderr:\n${this.stderr}`);
    }
    let value;
    try {
      value = JSON.parse(line);
    } catch {
      throw new Error(`the runtime wrote a line that is not JSON: ${line}`);
    }
    if (typeof value !== 'object' || value === null || !Number.isInteger(value.id)) {
      throw new Error(`the runtime wrote a line that is not a protocol line: ${line}`);
    }
    return value;
  }

  writeLine(text) {
    this.proc.stdin.write(text + '\n');
  }

  // Sends one request; resolves with the answer line and the id-0 lines before it.
  async request(method, params = {}) {
    const id = this.nextId++;
    this.writeLine(JSON.stringify({ id, method, params }));
    const events = [];
    for (;;) {
      const line = await this.nextLine();
      if (line.id === 0) events.push(line);
      else if (line.id === id) return { ...line, events };
      else throw new Error(`answer for id ${line.id} while waiting for ${id}`);
    }
  }

  // The result of a request that must succeed.
  async call(method, params = {}) {
    const answer = await this.request(method, params);
    if (answer.error !== undefined) throw new Error(`${method} failed: ${answer.error}`);
    return answer.result;
  }

  // Polls mcp_servers until `predicate(server)` holds for the named server.
  async waitForServer(name, predicate, timeoutMs = 30_000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const { servers } = await this.call('mcp_servers');
      const s = servers.find((x) => x.name === name);
      if (s && predicate(s)) return s;
      if (Date.now() > deadline)
        throw new Error(`server ${name} did not reach the state in time: ${JSON.stringify(s)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async shutdown() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.stdin.write(JSON.stringify({ id: 0, method: 'shutdown', params: {} }) + '\n');
    }
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10_000);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

export function memoryServer(name = 'graph', memoryFile) {
  return {
    name,
    description: 'Knowledge graph',
    command: process.execPath,
    args: [MEMORY_SERVER],
    env: { MEMORY_FILE_PATH: memoryFile },
    enabled: true,
    builtIn: false,
  };
}

// The memory server behind the misbehaving wrapper of mcp_fixture.mjs.
export function fixtureServer(name, env) {
  return {
    name,
    description: 'Misbehaving memory server',
    command: process.execPath,
    args: [FIXTURE_SERVER],
    env,
    enabled: true,
    builtIn: false,
  };
}

// Process ids whose parent is `pid`, read from /proc.
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return out;
}

// Whether the process runs (an exited one not yet reaped does not count).
export function alive(pid) {
  try {
    return !/\) Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}
