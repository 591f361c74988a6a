// The built agent runtime behind the real back end: started by start_agent, answering
// through an LLM provider stand-in on loopback, running a real MCP server, stopped again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, RUNTIME_PART, missingPart } from '../../support/harness.mjs';
import { agentHarness, until } from '../../support/agent_harness.mjs';
import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { alive, descendants } from '../../support/webdriver.mjs';

const MEMORY_SERVER = path.join(
  BUILD_DIR,
  'resources',
  'runtime',
  'node_modules',
  '@modelcontextprotocol',
  'server-memory',
  'dist',
  'index.js',
);
const skip = missingPart([RUNTIME_PART, [MEMORY_SERVER, 'the memory MCP server is not copied beside the runtime']]);

test(
  'the built runtime starts, answers through the provider, runs an MCP server and stops',
  { skip, timeout: 90000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    // Whatever happens below, nothing this test starts outlives it.
    const h = await agentHarness(t, { env: fake.env() });
    let runtimePid;
    let serverPids = [];

    await t.test('start_agent starts the runtime and reports its pid', async () => {
      assert.deepEqual(await h.call('start_agent'), { ok: null });
      const status = await h.ok('get_agent_status');
      assert.equal(status.running, true);
      runtimePid = status.pid;
      h.started.push(runtimePid);
      assert.ok(alive(runtimePid), 'the runtime process is not there');
    });

    await t.test("send_message answers with the provider's reply, sent with the configured key and model", async () => {
      fake.reply((request) =>
        request.style === 'anthropic' ? { json: anthropicMessage('Bonjour from the fake provider') } : undefined,
      );
      const answer = await h.call('send_message', { message: 'Say hello' });
      assert.deepEqual(answer, { ok: 'Bonjour from the fake provider' });
      const request = fake.requests.find((r) => r.style === 'anthropic');
      assert.ok(
        request,
        `no Messages API request reached the provider: ${JSON.stringify(fake.requests.map((r) => r.path))}`,
      );
      // The SDK sends the key as x-api-key or as a bearer token, depending on its version.
      assert.ok(
        [request.headers['x-api-key'], request.headers.authorization].some((v) => v?.endsWith('sk-ant-test')),
        'the configured key did not reach the provider',
      );
      assert.equal(request.body.model, 'claude-sonnet-4-5');
      assert.ok(JSON.stringify(request.body.messages).includes('Say hello'));
    });

    // The runtime's catalogue already names a "memory" server (started through npx); this one
    // runs the installed package with node, so nothing is fetched.
    await t.test('an added MCP server connects and lists its tools', async () => {
      assert.deepEqual(
        await h.call('add_mcp_server', {
          name: 'local-memory',
          description: 'Knowledge graph memory',
          command: process.execPath,
          args: [MEMORY_SERVER],
          env: { MEMORY_FILE_PATH: path.join(h.home, 'memory.jsonl') },
          enabled: true,
        }),
        { ok: null },
      );
      const server = await until(async () => {
        const servers = await h.ok('list_mcp_servers');
        const memory = servers.find((s) => s.name === 'local-memory');
        assert.notEqual(memory?.status, 'error', `the memory server failed: ${memory?.error}`);
        return memory?.status === 'connected' && memory.tool_count > 0 ? memory : null;
      }, 'the memory server to connect');
      assert.deepEqual(
        { description: server.description, enabled: server.enabled, built_in: server.built_in },
        { description: 'Knowledge graph memory', enabled: true, built_in: false },
      );
      serverPids = descendants(runtimePid);
      h.started.push(...serverPids);
      const tools = await h.ok('list_mcp_tools');
      const memoryTools = tools.filter((tool) => tool.server_name === 'local-memory');
      assert.equal(memoryTools.length, server.tool_count);
      assert.ok(
        memoryTools.some((tool) => tool.name.includes('create_entities')),
        JSON.stringify(memoryTools),
      );
    });

    await t.test('a tool call the model asks for runs on the MCP server, streamed as events', async () => {
      const memoryFile = path.join(h.home, 'memory.jsonl');
      let exposed;
      fake.reply((request) => {
        if (request.style !== 'anthropic' || request.body.stream)
          return { status: 400, json: { error: { message: 'unexpected request' } } };
        const sent = JSON.stringify(request.body.messages);
        if (!sent.includes('tool_result')) {
          exposed = request.body.tools?.find((tool) => tool.name.endsWith('create_entities'))?.name;
          if (!exposed) return { json: anthropicMessage('no memory tool was offered') };
          return {
            json: {
              ...anthropicMessage(''),
              content: [
                {
                  type: 'tool_use',
                  id: 'toolu_1',
                  name: exposed,
                  input: { entities: [{ name: 'Kavrel', entityType: 'agent', observations: ['likes tangerines'] }] },
                },
              ],
              stop_reason: 'tool_use',
            },
          };
        }
        return { json: anthropicMessage(sent.includes('Kavrel') ? 'Remembered.' : 'the tool result is missing') };
      });
      const before = h.events.length;
      assert.deepEqual(await h.call('send_message_stream', { message: 'Remember that Kavrel likes tangerines' }), {
        ok: 'Streaming complete',
      });
      const events = h.events
        .slice(before)
        .filter((e) => e.event === 'agent-stream')
        .map((e) => e.payload);
      assert.deepEqual(
        events.map((e) => e.event),
        ['tool_call', 'tool_result', 'text', 'done'],
      );
      assert.deepEqual([events[0].data.name, events[0].data.server], ['create_entities', 'local-memory']);
      assert.equal(events[1].data.is_error, false, JSON.stringify(events[1]));
      assert.deepEqual(events[3].data, { text: 'Remembered.' });
      assert.match(readFileSync(memoryFile, 'utf8'), /"name":"Kavrel".*likes tangerines/);
    });

    await t.test('stop_agent ends the runtime and its MCP server', async () => {
      assert.ok(serverPids.length > 0, 'the MCP server runs as a child of the runtime');
      assert.deepEqual(await h.call('stop_agent'), { ok: null });
      assert.deepEqual(await h.ok('get_agent_status'), { running: false, pid: null });
      await until(() => !alive(runtimePid), 'the runtime to exit', 10000);
      await until(() => serverPids.every((pid) => !alive(pid)), 'the MCP server to exit', 10000);
      assert.deepEqual(await h.call('send_message', { message: 'still there?' }), { err: 'Agent not running' });
    });
  },
);

test(
  'a provider that never answers ends send_message within its bound and the agent goes on serving',
  { skip, timeout: 60000 },
  async (t) => {
    const fake = await startFakeProvider();
    t.after(() => fake.close());
    // The user's bound is 90 s; the test lowers it.
    const h = await agentHarness(t, { env: { ...fake.env(), ORVANE_PROVIDER_TIMEOUT_MS: '2000' } });
    assert.deepEqual(await h.call('start_agent'), { ok: null });
    h.started.push((await h.ok('get_agent_status')).pid);

    fake.reply(() => new Promise(() => {}));
    const started = Date.now();
    assert.deepEqual(await h.call('send_message', { message: 'Are you there?' }), {
      err: 'Model request to anthropic failed: no answer within 2 s',
    });
    assert.ok(Date.now() - started < 15000, `answered after ${Date.now() - started} ms`);
    assert.equal(fake.requests.filter((r) => r.style === 'anthropic').length, 1, 'the request was not sent again');
    assert.ok(Array.isArray(await h.ok('list_mcp_servers')), 'the agent still answers');
    fake.reply(() => ({ json: anthropicMessage('Here again') }));
    assert.deepEqual(await h.call('send_message', { message: 'And now?' }), { ok: 'Here again' });
  },
);
