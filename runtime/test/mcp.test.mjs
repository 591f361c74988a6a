import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as net from 'node:net';
import * as path from 'node:path';
import {
  RuntimeProcess,
  FILESYSTEM_SERVER,
  alive,
  childrenOf,
  fixtureServer,
  makeWorkspace,
  memoryServer,
} from './support/runtime.mjs';
import { startFakeProvider } from './support/fake_provider.mjs';

const USER = { id: 'desktop-user' };
const serversFile = (ws) => path.join(ws, '.orvane', 'mcp-servers.json');

test('connects a real MCP server, lists its tools and keeps it across restarts', async () => {
  let rt = new RuntimeProcess();
  const memoryFile = path.join(rt.workspace, 'memory.jsonl');
  try {
    await rt.call('mcp_add_server', memoryServer('graph', memoryFile));
    const server = await rt.waitForServer('graph', (s) => s.status !== 'connecting');
    assert.equal(server.status, 'connected', JSON.stringify(server));
    assert.ok(server.tool_count > 0);
    assert.equal(server.enabled, true);
    assert.equal(server.built_in, false);
    assert.equal(server.error, null);
    const { tools } = await rt.call('mcp_tools');
    const mine = tools.filter((t) => t.server_name === 'graph');
    assert.equal(mine.length, server.tool_count);
    assert.ok(mine.some((t) => t.name === 'create_entities'));
    assert.ok(mine.every((t) => Object.keys(t).sort().join() === 'description,name,server_name'));
    assert.equal(fs.statSync(serversFile(rt.workspace)).mode & 0o777, 0o600);
  } finally {
    await rt.shutdown();
  }
  rt = new RuntimeProcess({ workspace: rt.workspace });
  let servers;
  try {
    const again = await rt.waitForServer('graph', (s) => s.status !== 'connecting');
    assert.equal(again.status, 'connected');
    servers = childrenOf(rt.proc.pid);
    assert.equal(servers.length, 1);
  } finally {
    // The end of stdin stops the runtime, and the runtime its servers.
    rt.proc.stdin.end();
    assert.equal((await rt.exited).code, 0);
  }
  for (let i = 0; i < 100 && servers.some(alive); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(servers.filter(alive), [], 'no server outlives the runtime');
});

test('runs the tool the model asks for during an agent turn (Anthropic style)', async () => {
  const provider = await startFakeProvider(({ tools, lastToolResults }) => {
    if (lastToolResults.length > 0) return { text: `Stored. The tool said: ${lastToolResults[0].content}` };
    const name = tools.find((t) => t.endsWith('__create_entities'));
    return {
      text: 'Let me remember that.',
      toolCalls: [{ name, input: { entities: [{ name: 'Ada', entityType: 'person', observations: ['likes tea'] }] } }],
    };
  });
  const workspace = makeWorkspace();
  const memoryFile = path.join(workspace, 'memory.jsonl');
  // The server's setting names the variable but leaves it empty: the value
  // comes from the runtime's own environment.
  const rt = new RuntimeProcess({
    workspace,
    env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl, MEMORY_FILE_PATH: memoryFile },
  });
  try {
    await rt.call('mcp_add_server', memoryServer('graph', ''));
    await rt.waitForServer('graph', (s) => s.status === 'connected');
    const answer = await rt.request('send_stream', { text: 'Remember that Ada likes tea', user: USER });
    assert.equal(answer.error, undefined, answer.error);
    assert.deepEqual(
      answer.events.map((e) => e.result.event),
      ['text', 'tool_call', 'tool_result', 'text', 'done'],
    );
    const call = answer.events[1].result.data;
    assert.equal(call.name, 'create_entities');
    assert.equal(call.server, 'graph');
    const result = answer.events[2].result.data;
    assert.equal(result.is_error, false);
    assert.match(result.content, /Ada/);
    assert.match(answer.result.text, /^Let me remember that\.\n\nStored\. The tool said: /);
    assert.match(fs.readFileSync(memoryFile, 'utf8'), /"name":"Ada"/);
    // The second request carried the tool's result back as Anthropic expects it.
    const back = provider.requests[1].body.messages;
    assert.equal(
      back
        .at(-2)
        .content.find((b) => b.type === 'tool_use')
        .name.endsWith('__create_entities'),
      true,
    );
    assert.equal(back.at(-1).content[0].type, 'tool_result');
  } finally {
    await rt.shutdown();
    await provider.close();
  }
});

test('runs the tool the model asks for during an agent turn (OpenAI style)', async () => {
  const provider = await startFakeProvider(({ tools, lastToolResults }) => {
    if (lastToolResults.length > 0) return { text: `The file says: ${lastToolResults[0].content}` };
    const name = tools.find((t) => t.endsWith('__read_text_file')) ?? tools.find((t) => t.endsWith('__read_file'));
    return { toolCalls: [{ name, input: { path: 'notes.txt' } }] };
  });
  const rt = new RuntimeProcess({ model: 'openai/gpt-4o', env: { OPENAI_BASE_URL: provider.openaiBaseUrl } });
  try {
    fs.writeFileSync(path.join(rt.workspace, 'notes.txt'), 'buy oat milk');
    await rt.call('mcp_add_server', {
      name: 'files',
      description: 'Workspace files',
      command: process.execPath,
      args: [FILESYSTEM_SERVER, rt.workspace],
      env: null,
      enabled: true,
      builtIn: false,
    });
    await rt.waitForServer('files', (s) => s.status === 'connected');
    const { text } = await rt.call('send', { text: 'What is in notes.txt?', user: USER });
    assert.equal(text, 'The file says: buy oat milk');
    const second = provider.requests[1].body.messages;
    assert.equal(second.at(-2).role, 'assistant');
    assert.equal(second.at(-2).tool_calls.length, 1);
    assert.deepEqual(second.at(-1), {
      role: 'tool',
      tool_call_id: second.at(-2).tool_calls[0].id,
      content: 'buy oat milk',
    });
  } finally {
    await rt.shutdown();
    await provider.close();
  }
});

test('stops a turn after a bounded number of tool rounds', async () => {
  const provider = await startFakeProvider(({ tools }) => ({
    toolCalls: [{ name: tools.find((t) => t.endsWith('__read_graph')), input: {} }],
  }));
  const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
  try {
    await rt.call('mcp_add_server', memoryServer('graph', path.join(rt.workspace, 'm.jsonl')));
    await rt.waitForServer('graph', (s) => s.status === 'connected');
    const { text } = await rt.call('send', { text: 'loop forever', user: USER });
    assert.equal(text, '(Stopped after 8 rounds of tool calls.)');
    assert.equal(provider.requests.length, 9);
    // The conversation stays valid for the next turn: every tool call has its result.
    const { text: next } = await rt.call('send', { text: 'hello', user: USER });
    assert.equal(next, '(Stopped after 8 rounds of tool calls.)');
    const messages = provider.requests.at(-1).body.messages;
    assert.equal(messages.filter((m) => m.role === 'user' && typeof m.content === 'string').length, 2);
  } finally {
    await rt.shutdown();
    await provider.close();
  }
});

test('reports a server that cannot start as an error with its reason', async () => {
  const rt = new RuntimeProcess();
  try {
    await rt.call('mcp_add_server', {
      name: 'broken',
      description: '',
      command: '/nonexistent/mcp-server',
      args: [],
      env: null,
      enabled: true,
      builtIn: false,
    });
    const s = await rt.waitForServer('broken', (x) => x.status !== 'connecting');
    assert.equal(s.status, 'error');
    assert.match(s.error, /ENOENT|nonexistent/);
    assert.equal(s.tool_count, 0);
    assert.deepEqual((await rt.call('mcp_tools')).tools, []);
  } finally {
    await rt.shutdown();
  }
});

test('switching, reconfiguring and removing servers change the stored list', async () => {
  const rt = new RuntimeProcess();
  const stored = () => JSON.parse(fs.readFileSync(serversFile(rt.workspace), 'utf8')).find((s) => s.name === 'graph');
  try {
    await rt.call('mcp_add_server', memoryServer('graph', path.join(rt.workspace, 'a.jsonl')));
    await rt.waitForServer('graph', (s) => s.status === 'connected');

    const dup = await rt.request('mcp_add_server', memoryServer('graph', 'x'));
    assert.equal(dup.error, 'MCP server already exists: graph');

    await rt.call('mcp_toggle_server', { enabled: false, name: 'graph' });
    const off = await rt.waitForServer('graph', (s) => s.status === 'disabled');
    assert.equal(off.enabled, false);
    assert.equal(stored().enabled, false);
    assert.deepEqual(
      (await rt.call('mcp_tools')).tools.filter((t) => t.server_name === 'graph'),
      [],
    );

    await rt.call('mcp_toggle_server', { enabled: true, name: 'graph' });
    await rt.waitForServer('graph', (s) => s.status === 'connected');

    const otherFile = path.join(rt.workspace, 'b.jsonl');
    await rt.call('mcp_update_server', { env: { MEMORY_FILE_PATH: otherFile }, name: 'graph' });
    assert.deepEqual(stored().env, { MEMORY_FILE_PATH: otherFile });
    await rt.waitForServer('graph', (s) => s.status === 'connected');

    await rt.call('mcp_remove_server', { name: 'graph' });
    assert.equal(
      (await rt.call('mcp_servers')).servers.find((s) => s.name === 'graph'),
      undefined,
    );
    assert.equal(stored(), undefined);

    for (const [method, params] of [
      ['mcp_remove_server', { name: 'graph' }],
      ['mcp_toggle_server', { enabled: true, name: 'graph' }],
      ['mcp_update_server', { name: 'graph' }],
    ]) {
      assert.equal((await rt.request(method, params)).error, 'MCP server not found: graph', method);
    }
    assert.match((await rt.request('mcp_add_server', { ...memoryServer('', 'x') })).error, /name must not be empty/);
  } finally {
    await rt.shutdown();
  }
});

test('a server that fails shows the end of its error output, without the secrets it was given', async () => {
  const rt = new RuntimeProcess({ apiKey: 'sk-ant-provider-key-1' });
  const missing = path.join(rt.workspace, 'no-such-folder');
  try {
    await rt.call('mcp_add_server', {
      name: 'files',
      description: '',
      command: process.execPath,
      args: [FILESYSTEM_SERVER, missing],
      env: null,
      enabled: true,
      builtIn: false,
    });
    const secrets = {
      API_TOKEN: 'tok-very-secret-123',
      PROVIDER_COPY: 'sk-ant-provider-key-1',
      GREETING: 'plain-visible-value',
    };
    await rt.call(
      'mcp_add_server',
      fixtureServer('noisy', { ...secrets, FIXTURE_FAIL_LINES: '60', FIXTURE_PRINT: Object.keys(secrets).join(',') }),
    );
    await rt.call(
      'mcp_add_server',
      fixtureServer('wide', { FIXTURE_FAIL_LINES: '10', FIXTURE_PRINT: 'WIDE', WIDE: '='.repeat(1000) }),
    );
    await rt.call(
      'mcp_add_server',
      fixtureServer('exits', { MEMORY_FILE_PATH: path.join(rt.workspace, 'm.jsonl'), FIXTURE_EXIT_AFTER: '1500' }),
    );

    const files = await rt.waitForServer('files', (s) => s.status === 'error');
    assert.match(
      files.error,
      new RegExp(
        `^MCP error -32000: Connection closed; last output of the server:\n.*${missing.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`,
        's',
      ),
    );

    const noisy = await rt.waitForServer('noisy', (s) => s.status === 'error');
    const lines = noisy.error.split('\n');
    assert.equal(lines[0], 'MCP error -32000: Connection closed; last output of the server:');
    assert.deepEqual(
      lines.slice(1).map((l) => l.split(' API_TOKEN')[0]),
      Array.from({ length: 20 }, (_, i) => `line ${41 + i} of the failure`),
    );
    assert.equal(
      lines[1],
      'line 41 of the failure API_TOKEN=[hidden] PROVIDER_COPY=[hidden] GREETING=plain-visible-value',
    );

    const wide = await rt.waitForServer('wide', (s) => s.status === 'error');
    assert.ok(wide.error.length <= 4096 + lines[0].length + 1, `bounded: ${wide.error.length} characters`);
    assert.match(wide.error, /line 10 of the failure WIDE=={1000}$/);

    await rt.waitForServer('exits', (s) => s.status === 'connected');
    const exited = await rt.waitForServer('exits', (s) => s.status === 'error');
    assert.match(
      exited.error,
      /^The server has exited; last output of the server:\n(.*\n)?lost its database: disk full$/,
    );
  } finally {
    await rt.shutdown();
  }
});

test('waits for a server that is still coming up on its first start, and gives up after a few tries', async () => {
  // npx answers nothing while it downloads a server; the fixture waits the same way.
  const rt = new RuntimeProcess({ env: { ORVANE_MCP_HANDSHAKE_MS: '600' } });
  try {
    const readyAt = Date.now() + 2_000;
    await rt.call(
      'mcp_add_server',
      fixtureServer('slow', {
        MEMORY_FILE_PATH: path.join(rt.workspace, 'm.jsonl'),
        FIXTURE_READY_AT: String(readyAt),
      }),
    );
    await rt.call('mcp_add_server', fixtureServer('stuck', { FIXTURE_READY_AT: String(Date.now() + 600_000) }));
    const seen = new Set();
    const slow = await rt.waitForServer('slow', (s) => (seen.add(s.status), s.status !== 'connecting'));
    assert.equal(slow.status, 'connected', JSON.stringify(slow));
    assert.ok(Date.now() >= readyAt && slow.tool_count > 0);
    assert.deepEqual([...seen], ['connecting', 'connected']);
    const stuck = await rt.waitForServer('stuck', (s) => s.status !== 'connecting');
    assert.equal(stuck.error, 'MCP error -32001: Request timed out (3 tries over 4.2 s)');
  } finally {
    await rt.shutdown();
  }
});

test('a built-in server whose package cannot be downloaded says in one line that the npm registry could not be reached', async () => {
  // A registry on a loopback port nobody listens on: no request leaves the machine.
  const closed = net.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const { port } = closed.address();
  await new Promise((resolve) => closed.close(resolve));
  const rt = new RuntimeProcess();
  try {
    // The catalogue's own server, switched on with its npm pointed at that registry.
    await rt.call('mcp_update_server', {
      name: 'code-execution',
      env: {
        npm_config_registry: `http://127.0.0.1:${port}/`,
        npm_config_cache: fs.mkdtempSync(path.join(rt.workspace, 'npm-cache-')),
      },
    });
    await rt.call('mcp_toggle_server', { name: 'code-execution', enabled: true });
    const s = await rt.waitForServer('code-execution', (x) => x.status !== 'connecting');
    assert.equal(s.status, 'error');
    assert.equal(s.error, 'Could not download mcp-server-code-runner: the npm registry could not be reached');
  } finally {
    await rt.shutdown();
  }
});
