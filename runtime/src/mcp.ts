// The runtime's own list of MCP servers: kept in <workspace>/.orvane/mcp-servers.json,
// each enabled server started over stdio with the official SDK client and its
// tools listed after the handshake.
import * as path from 'node:path';
import type { Client } from '@modelcontextprotocol/sdk/client/index.js';
import type { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { readJson, writeJsonAtomic } from './store';
import { isStringArray, isStringMap } from './guards';
import { head, tail } from './text';
import { seconds } from './time';

export interface ServerConfig {
  name: string;
  description: string;
  command: string;
  args: string[];
  env: Record<string, string> | null;
  enabled: boolean;
  built_in: boolean;
}

export interface ServerInfo {
  name: string;
  description: string;
  status: 'connected' | 'connecting' | 'error' | 'disabled';
  tool_count: number;
  enabled: boolean;
  built_in: boolean;
  error: string | null;
}

export interface McpTool {
  server: string;
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface ToolOutcome {
  content: string;
  isError: boolean;
}

interface Live {
  status: ServerInfo['status'];
  error: string | null;
  // What the server wrote to its standard error, told with `error`.
  output: OutputTail | null;
  tools: McpTool[];
  client: Client | null;
  transport: StdioClientTransport | null;
  // Bumped at every (re)connect or disconnect so that a slow handshake that
  // finishes after the server was reconfigured is thrown away.
  generation: number;
  pending: Promise<void> | null;
  // When the handshake in `pending` began.
  since: number;
}

// Loaded when the first server starts, so a runtime without servers starts quickly.
const sdk = () => ({
  ...(require('@modelcontextprotocol/sdk/client/index.js') as typeof import('@modelcontextprotocol/sdk/client/index.js')),
  ...(require('@modelcontextprotocol/sdk/client/stdio.js') as typeof import('@modelcontextprotocol/sdk/client/stdio.js')),
  ...(require('@modelcontextprotocol/sdk/types.js') as typeof import('@modelcontextprotocol/sdk/types.js')),
});

// A handshake that gets no answer is tried again with twice the time: on a
// first start npx may still be downloading the server (a minute and more on
// a busy machine), and the server stays "connecting" meanwhile. 60 + 120 +
// 240 s in all.
const HANDSHAKE_TIMEOUT_MS = 60_000;
const HANDSHAKE_TRIES = 3;
const TOOL_CALL_TIMEOUT_MS = 120_000;
const MAX_TOOL_OUTPUT_CHARS = 100_000;
// How much of a server's standard error a failure tells.
const OUTPUT_LINES = 20;
const OUTPUT_CHARS = 4_096;
// Variables whose values are secrets: they never show in a server's output.
const SECRET_NAME = /KEY|TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL|AUTH|COOKIE|PRIVATE/i;
const HIDDEN = '[hidden]';
// npm's own retries of a refused or unresolved request take more than a minute; a built-in
// server started with npx retries twice within a few seconds, so that a machine without a
// network is told so while the user still looks at the server.
const NPX_RETRIES: Record<string, string> = {
  npm_config_fetch_retry_mintimeout: '1000',
  npm_config_fetch_retry_maxtimeout: '3000',
};
// What npm writes when it cannot reach its registry.
const NPM_NETWORK_FAILURE =
  /npm (?:error|ERR!) (?:code (?:ECONNREFUSED|ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|ECONNRESET|ERR_SOCKET_TIMEOUT)\b|network )/;

export interface McpOptions {
  // Texts that must never show in what a server's output tells (the provider's key).
  secrets: string[];
  // How long the first try of a handshake may take.
  handshakeMs: number;
  // What a server lacks before it can start, as a text for the user, or null.
  needs: (server: ServerConfig) => string | null;
  // A stored server as it is to be run now.
  upgrade: (server: ServerConfig) => ServerConfig;
}

// ORVANE_MCP_HANDSHAKE_MS sets another time for a handshake's first try.
export function handshakeMs(env: NodeJS.ProcessEnv): number {
  const ms = Number(env.ORVANE_MCP_HANDSHAKE_MS);
  return Number.isSafeInteger(ms) && ms > 0 ? ms : HANDSHAKE_TIMEOUT_MS;
}

function isServerConfig(v: unknown): v is ServerConfig {
  if (typeof v !== 'object' || v === null) return false;
  const s = v as Record<string, unknown>;
  return (
    typeof s.name === 'string' &&
    typeof s.description === 'string' &&
    typeof s.command === 'string' &&
    isStringArray(s.args) &&
    (s.env === null || isStringMap(s.env)) &&
    typeof s.enabled === 'boolean' &&
    typeof s.built_in === 'boolean'
  );
}

function isServerList(v: unknown): v is ServerConfig[] {
  return Array.isArray(v) && v.every(isServerConfig);
}

export class McpManager {
  private servers: ServerConfig[];
  private readonly live = new Map<string, Live>();
  private readonly file: string;
  private closed = false;

  constructor(
    private readonly workspace: string,
    defaults: ServerConfig[],
    private readonly options: McpOptions = {
      secrets: [],
      handshakeMs: HANDSHAKE_TIMEOUT_MS,
      needs: () => null,
      upgrade: (s) => s,
    },
  ) {
    this.file = path.join(workspace, '.orvane', 'mcp-servers.json');
    this.servers = readJson(this.file, defaults, isServerList).map(options.upgrade);
  }

  // Starts every enabled server; returns at once, handshakes go on behind.
  start(): void {
    for (const s of this.servers) if (s.enabled) this.connect(s.name);
  }

  list(): ServerInfo[] {
    return this.servers.map((s) => {
      const l = this.live.get(s.name);
      // A server that lacks what it needs is never started; on or off, it says what it needs.
      const needs = this.options.needs(s);
      const status = !s.enabled ? 'disabled' : needs !== null ? 'error' : (l?.status ?? 'connecting');
      return {
        name: s.name,
        description: s.description,
        status,
        tool_count: status === 'connected' ? (l?.tools.length ?? 0) : 0,
        enabled: s.enabled,
        built_in: s.built_in,
        error: needs ?? (status === 'error' && l?.error != null ? withOutput(l.error, l.output) : null),
      };
    });
  }

  config(name: string): ServerConfig | undefined {
    return this.servers.find((s) => s.name === name);
  }

  tools(): McpTool[] {
    const out: McpTool[] = [];
    for (const s of this.servers) {
      const l = this.live.get(s.name);
      if (s.enabled && l?.status === 'connected' && this.options.needs(s) === null) out.push(...l.tools);
    }
    return out;
  }

  add(cfg: ServerConfig): void {
    if (cfg.name.trim() === '') throw new Error('MCP server name must not be empty');
    if (cfg.command.trim() === '') throw new Error('MCP server command must not be empty');
    if (this.config(cfg.name)) throw new Error(`MCP server already exists: ${cfg.name}`);
    this.save([...this.servers, cfg]);
    if (cfg.enabled) this.connect(cfg.name);
  }

  remove(name: string): void {
    this.require(name);
    this.save(this.servers.filter((s) => s.name !== name));
    this.disconnect(name);
    this.live.delete(name);
  }

  setEnabled(name: string, enabled: boolean): void {
    this.require(name);
    this.save(this.servers.map((s) => (s.name === name ? { ...s, enabled } : s)));
    if (enabled) this.connect(name);
    else this.disconnect(name);
  }

  // Replaces the server's environment (when given) and restarts it if enabled.
  updateEnv(name: string, env: Record<string, string> | undefined): void {
    const current = this.require(name);
    if (env !== undefined) this.save(this.servers.map((s) => (s.name === name ? { ...s, env } : s)));
    if (current.enabled) this.connect(name);
  }

  // Adds the servers that are missing and sets `enabled` on the named ones in one write.
  applyEnabled(changes: { server: ServerConfig; enabled: boolean }[]): void {
    let next = [...this.servers];
    for (const { server, enabled } of changes) {
      const i = next.findIndex((s) => s.name === server.name);
      if (i < 0) next.push({ ...server, enabled });
      else next[i] = { ...next[i], enabled };
    }
    const before = new Map(this.servers.map((s) => [s.name, s.enabled]));
    this.save(next);
    for (const s of this.servers) {
      if (before.get(s.name) === s.enabled) continue;
      if (s.enabled) this.connect(s.name);
      else this.disconnect(s.name);
    }
  }

  // Waits until no enabled server is still in a handshake that began less
  // than `timeoutMs` ago, at most until that handshake is `timeoutMs` old: a
  // server that takes longer to come up holds up no further turn.
  async settled(timeoutMs: number): Promise<void> {
    const now = Date.now();
    const young = [...this.live.values()].filter((l) => l.pending !== null && now - l.since < timeoutMs);
    if (young.length === 0) return;
    await settleWithin(
      young.map((l) => l.pending as Promise<void>),
      Math.max(...young.map((l) => timeoutMs - (now - l.since))),
    );
  }

  async callTool(server: string, tool: string, args: Record<string, unknown>): Promise<ToolOutcome> {
    const l = this.live.get(server);
    if (!l || l.status !== 'connected' || !l.client) {
      return { content: `MCP server ${server} is not connected`, isError: true };
    }
    try {
      const result = await l.client.callTool({ name: tool, arguments: args }, undefined, {
        timeout: TOOL_CALL_TIMEOUT_MS,
      });
      return { content: renderContent(result), isError: result.isError === true };
    } catch (err) {
      return { content: `Tool ${tool} failed: ${(err as Error).message}`, isError: true };
    }
  }

  // Ends every server: its client is closed (which ends the server's input) and it is
  // sent SIGTERM at once; one still running after `graceMs` is sent SIGKILL, so that a
  // server that ignores both never outlives the runtime.
  async closeAll(graceMs: number): Promise<void> {
    this.closed = true;
    const pids = [...this.live.values()].map((l) => l.transport?.pid).filter((p): p is number => typeof p === 'number');
    for (const name of this.live.keys()) this.disconnect(name);
    signalEach(pids, 'SIGTERM');
    const deadline = Date.now() + graceMs;
    while (pids.some(isRunning) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    signalEach(pids.filter(isRunning), 'SIGKILL');
  }

  private require(name: string): ServerConfig {
    const s = this.config(name);
    if (!s) throw new Error(`MCP server not found: ${name}`);
    return s;
  }

  private save(next: ServerConfig[]): void {
    writeJsonAtomic(this.file, next);
    this.servers = next;
  }

  private entry(name: string): Live {
    let l = this.live.get(name);
    if (!l) {
      l = {
        status: 'connecting',
        error: null,
        output: null,
        tools: [],
        client: null,
        transport: null,
        generation: 0,
        pending: null,
        since: 0,
      };
      this.live.set(name, l);
    }
    return l;
  }

  private disconnect(name: string): void {
    const l = this.live.get(name);
    if (!l) return;
    l.generation++;
    const client = l.client;
    const transport = l.transport;
    Object.assign(l, { status: 'disabled', error: null, tools: [], client: null, transport: null, pending: null });
    if (client) void client.close().catch(() => undefined);
    else if (transport) void transport.close().catch(() => undefined);
  }

  private connect(name: string): void {
    if (this.closed) return;
    this.disconnect(name);
    const cfg = this.config(name);
    if (!cfg || this.options.needs(cfg) !== null) return;
    const l = this.entry(name);
    const generation = l.generation;
    l.status = 'connecting';
    const current = () => l.generation === generation && this.live.get(name) === l;
    l.since = Date.now();
    l.pending = this.handshake(name, cfg, l, current);
  }

  private async handshake(name: string, cfg: ServerConfig, l: Live, current: () => boolean): Promise<void> {
    const { Client, StdioClientTransport, getDefaultEnvironment, McpError, ErrorCode } = sdk();
    const env = serverEnv(cfg.env);
    const secrets = [
      ...this.options.secrets,
      ...Object.entries(env)
        .filter(([key]) => SECRET_NAME.test(key))
        .map(([, value]) => value),
    ];
    let waited = 0;
    for (let attempt = 1; ; attempt++) {
      const limit = this.options.handshakeMs * 2 ** (attempt - 1);
      const download = downloadedPackage(cfg);
      const transport = new StdioClientTransport({
        command: cfg.command,
        args: cfg.args,
        env: { ...getDefaultEnvironment(), ...(download !== null ? NPX_RETRIES : {}), ...env },
        cwd: this.workspace,
        stderr: 'pipe',
      });
      const output = new OutputTail(secrets);
      // A PassThrough, there before the process starts, so nothing it writes early is lost.
      const stderr = transport.stderr as NodeJS.ReadableStream | null;
      stderr?.setEncoding('utf8');
      stderr?.on('data', (chunk: string) => output.push(chunk));
      const client = new Client({ name: 'orvane-runtime', version: '0.1.0' }, { capabilities: {} });
      Object.assign(l, { transport, output });
      try {
        await client.connect(transport, { timeout: limit });
        const tools = await listAllTools(client, name, limit);
        if (!current()) {
          await client.close().catch(() => undefined);
          return;
        }
        Object.assign(l, { status: 'connected', error: null, tools, client, pending: null });
        client.onclose = () => {
          if (current() && l.client === client) {
            Object.assign(l, {
              status: 'error',
              error: 'The server has exited',
              tools: [],
              client: null,
              transport: null,
            });
          }
        };
        return;
      } catch (err) {
        await client.close().catch(() => undefined);
        if (!current()) return;
        waited += limit;
        const timedOut = err instanceof McpError && err.code === ErrorCode.RequestTimeout;
        const told = output.text();
        if (download !== null && NPM_NETWORK_FAILURE.test(told)) {
          // What the server needs, in one line: npm's own log says no more to the user.
          const error = `Could not download ${download}: the npm registry could not be reached`;
          Object.assign(l, {
            status: 'error',
            error,
            output: null,
            tools: [],
            client: null,
            transport: null,
            pending: null,
          });
          return;
        }
        if (timedOut && attempt < HANDSHAKE_TRIES && !this.closed) continue;
        const reason = timedOut
          ? `${err.message} (${attempt} tries over ${seconds(waited)} s)`
          : (err as Error).message;
        Object.assign(l, { status: 'error', error: reason, tools: [], client: null, transport: null, pending: null });
        return;
      }
    }
  }
}

function signalEach(pids: number[], signal: NodeJS.Signals): void {
  for (const pid of pids) {
    try {
      process.kill(pid, signal);
    } catch {
      // already gone
    }
  }
}

// Node reaps its children as they exit, so a pid that still answers signal 0 still runs.
function isRunning(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Waits until every promise has settled or `timeoutMs` has passed, whichever
// comes first, and leaves no timer behind.
async function settleWithin(promises: Promise<unknown>[], timeoutMs: number): Promise<void> {
  let timer: NodeJS.Timeout | undefined;
  await Promise.race([
    Promise.allSettled(promises),
    new Promise<void>((resolve) => {
      timer = setTimeout(resolve, timeoutMs);
    }),
  ]);
  clearTimeout(timer);
}

// The end of what a server wrote to its standard error: the last lines, at
// most OUTPUT_CHARS, without terminal colours and with every secret hidden.
class OutputTail {
  private raw = '';
  private readonly secrets: string[];

  constructor(secrets: string[]) {
    // Longest first, so that a secret holding another is hidden whole.
    this.secrets = [...new Set(secrets)].filter((s) => s.length >= 4).sort((a, b) => b.length - a.length);
  }

  push(chunk: string): void {
    // Twice the told size, so that a secret cut at the front is dropped with it.
    this.raw = tail(this.raw + chunk, 2 * OUTPUT_CHARS);
  }

  text(): string {
    let text = this.raw;
    for (const secret of this.secrets) text = text.split(secret).join(HIDDEN);
    text = text
      .replace(/\r\n?/g, '\n')
      .replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, '')
      .replace(/[\x00-\x08\x0b-\x1f\x7f]/g, '');
    const lines = text
      .split('\n')
      .map((line) => line.trimEnd())
      .filter((line) => line.trim() !== '');
    const told = lines.slice(-OUTPUT_LINES).join('\n');
    return tail(told, OUTPUT_CHARS);
  }
}

// The package npx downloads for a built-in server (its first argument that is not an
// option), or null for a server started otherwise.
function downloadedPackage(cfg: ServerConfig): string | null {
  if (!cfg.built_in || path.basename(cfg.command) !== 'npx') return null;
  return cfg.args.find((arg) => !arg.startsWith('-')) ?? null;
}

function withOutput(reason: string, output: OutputTail | null): string {
  const told = output?.text() ?? '';
  return told === '' ? reason : `${reason}; last output of the server:\n${told}`;
}

// The keys that none of the servers' settings nor the runtime's environment
// give a value (serverEnv hands the runtime's value to a server).
export function missingEnv(servers: ServerConfig[], keys: string[]): string[] {
  return keys.filter((key) => !servers.some((s) => (s.env?.[key] ?? '') !== '') && !process.env[key]);
}

// A variable the server's settings name but leave empty (an API key the
// user has not typed in) is taken from the runtime's own environment.
function serverEnv(env: Record<string, string> | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(env ?? {})) {
    const inherited = process.env[key];
    out[key] = value === '' && inherited !== undefined ? inherited : value;
  }
  return out;
}

async function listAllTools(client: Client, server: string, timeoutMs: number): Promise<McpTool[]> {
  const out: McpTool[] = [];
  let cursor: string | undefined;
  for (let page = 0; page < 100; page++) {
    const res = await client.listTools(cursor ? { cursor } : undefined, { timeout: timeoutMs });
    for (const t of res.tools) {
      out.push({
        server,
        name: t.name,
        description: t.description ?? '',
        inputSchema: (t.inputSchema as Record<string, unknown>) ?? { type: 'object' },
      });
    }
    cursor = res.nextCursor;
    if (!cursor) break;
  }
  return out;
}

function renderContent(result: unknown): string {
  const r = result as { content?: unknown; structuredContent?: unknown; toolResult?: unknown };
  const parts: string[] = [];
  if (Array.isArray(r.content)) {
    for (const block of r.content as Record<string, unknown>[]) {
      if (block.type === 'text' && typeof block.text === 'string') parts.push(block.text);
      else if (block.type === 'resource' && typeof (block.resource as { text?: unknown })?.text === 'string') {
        parts.push((block.resource as { text: string }).text);
      } else parts.push(`[${String(block.type)} content]`);
    }
  } else if (r.structuredContent !== undefined) parts.push(JSON.stringify(r.structuredContent));
  else if (r.toolResult !== undefined) parts.push(JSON.stringify(r.toolResult));
  const text = parts.join('\n');
  return text.length > MAX_TOOL_OUTPUT_CHARS ? head(text, MAX_TOOL_OUTPUT_CHARS) + '\n[output cut]' : text;
}
