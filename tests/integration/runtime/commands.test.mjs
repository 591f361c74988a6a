import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { RuntimeWorld } from './runtime_world.mjs';

const NO_RUNTIME_CALLS = [
  ['send_message', { message: 'hi' }],
  ['send_message_stream', { message: 'hi' }],
  ['list_mcp_servers'],
  ['list_mcp_tools'],
  ['add_mcp_server', { name: 'n', description: '', command: 'c', args: [], enabled: true }],
  ['remove_mcp_server', { name: 'n' }],
  ['toggle_mcp_server', { name: 'n', enabled: false }],
  ['update_mcp_server_config', { name: 'n', env: {} }],
  ['list_extensions'],
  ['activate_extension', { name: 'e' }],
  ['deactivate_extension', { name: 'e' }],
  ['list_marketplace_suites'],
  ['get_marketplace_suite', { suiteId: 's' }],
  ['install_suite', { suiteId: 's' }],
  ['uninstall_suite', { suiteId: 's' }],
  ['get_installed_suites'],
  ['is_suite_installed', { suiteId: 's' }],
  ['list_distros'],
  ['apply_distro', { name: 'd' }],
  ['get_current_distro'],
  ['list_recipes'],
  ['get_recipe', { name: 'r' }],
  ['save_recipe', { recipe: null }],
  ['delete_recipe', { name: 'r' }],
  ['export_recipe', { name: 'r', path: 'r.json' }],
  ['run_recipe', { name: 'r', inputs: {} }],
  ['create_recipe_from_history', { name: 'r' }],
  ['execute_skill', { skillId: 'k', input: {} }],
  ['run_workflow', { workflowId: 'w' }],
];

test('every runtime command answers "Agent not running" before start_agent, and the first request gets id 1', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  const answers = await Promise.all(NO_RUNTIME_CALLS.map(([cmd, args]) => w.h.call(cmd, args ?? {})));
  for (const [i, answer] of answers.entries()) {
    assert.deepEqual(answer, { err: 'Agent not running' }, NO_RUNTIME_CALLS[i][0]);
  }
  if (!(await w.start(t))) return;
  await w.h.ok('list_mcp_servers');
  assert.deepEqual(
    JSON.parse(w.requests()[0]),
    { id: 1, method: 'mcp_servers', params: {} },
    'the refused calls drew no id',
  );
});

test('with no runtime every send answers "Agent not running", whatever conversation it names', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  const damaged = (await w.h.ok('create_conversation_cmd', { title: null })).id;
  const file = path.join(w.h.appData, 'conversations', `${damaged}.json`);
  writeFileSync(file, readFileSync(file).subarray(0, 10));
  const ids = [
    ['none', undefined],
    ['missing', 'conv-missing'],
    ['damaged', damaged],
    ['invalid', 'a/b'],
  ];
  for (const [kind, conversationId] of ids) {
    for (const command of ['send_message', 'send_message_stream']) {
      const answer = await w.h.call(command, { message: 'hi', ...(conversationId && { conversationId }) });
      assert.deepEqual(answer, { err: 'Agent not running' }, `${command} in a ${kind} conversation`);
    }
  }
});

test('agent messages through a running runtime', async (t) => {
  const w = new RuntimeWorld();
  t.after(() => w.close());
  if (!(await w.start(t))) return;

  await t.test('send_message answers the text of the first line', async () => {
    w.setScript({ methods: { send: { result: { text: 'Hello from the agent' } } } });
    assert.deepEqual(await w.h.call('send_message', { message: 'hello' }), { ok: 'Hello from the agent' });
    const line = w.requests().at(-1);
    assert.match(line, /^\{"id":\d+,"method":"send","params":\{"text":"hello","user":\{"id":"desktop-user"\}\}\}$/);
    w.setScript({ methods: { send: { error: 'Invalid API key' } } });
    assert.deepEqual(await w.h.call('send_message', { message: 'hello' }), { err: 'Invalid API key' });
  });

  await t.test('send_message_stream emits the collected lines in order, then answers', async () => {
    w.setScript({
      methods: {
        send_stream: {
          lines: [
            { id: 0, result: { event: 'delta', data: { text: 'Hel' } } },
            { id: 0, log: 'no event here' },
            { id: 0, result: { event: 'delta', data: { text: 'lo' } } },
            { id: 0, result: { event: 'done' } },
            '{"id":__ID__,"result":{}}',
          ],
        },
      },
    });
    const before = w.h.events.length;
    const answer = await w.h.call('send_message_stream', { message: 'hi', model: 'anthropic/x' });
    assert.deepEqual(answer, { ok: 'Streaming complete' });
    const events = w.h.events.slice(before);
    assert.deepEqual(events, [
      { event: 'agent-stream', payload: { event: 'delta', data: { text: 'Hel' } } },
      { event: 'agent-stream', payload: { event: 'delta', data: { text: 'lo' } } },
      { event: 'agent-stream', payload: { event: 'done', data: null } },
    ]);
    // Events come out before the answer line.
    const lines = w.h.stdoutLines;
    const answerAt = lines.findIndex((l) => l.includes('"Streaming complete"'));
    const lastEventAt = lines.findLastIndex((l) => l.includes('"agent-stream"'));
    assert.ok(lastEventAt < answerAt);
    assert.match(
      w.requests().at(-1),
      /"params":\{"model":"anthropic\/x","text":"hi","user":\{"id":"desktop-user"\}\}\}$/,
    );
  });

  await t.test('a send names its conversation, with the stored turns or none when they cannot be read', async () => {
    w.setScript({ methods: { send: { result: { text: 'ok' } }, send_stream: { result: {} } } });
    const stored = (await w.h.ok('create_conversation_cmd', { title: null })).id;
    const message = (role, content) => ({
      id: `m-${role}`,
      role,
      content,
      timestamp: 1,
      model: null,
      tool_calls: null,
      attachments: null,
    });
    await w.h.ok('save_message_cmd', { conversationId: stored, message: message('user', 'before') });
    await w.h.ok('save_message_cmd', { conversationId: stored, message: message('assistant', 'reply') });
    const damaged = (await w.h.ok('create_conversation_cmd', { title: null })).id;
    const file = path.join(w.h.appData, 'conversations', `${damaged}.json`);
    writeFileSync(file, readFileSync(file).subarray(0, 10));
    const cases = [
      [
        stored,
        [
          { role: 'user', text: 'before' },
          { role: 'assistant', text: 'reply' },
        ],
      ],
      ['conv-missing', []],
      [damaged, []],
      ['a/b', []],
    ];
    for (const [conversationId, history] of cases) {
      for (const [command, method, answer] of [
        ['send_message', 'send', 'ok'],
        ['send_message_stream', 'send_stream', 'Streaming complete'],
      ]) {
        assert.deepEqual(await w.h.call(command, { message: 'hi', conversationId }), { ok: answer }, conversationId);
        const request = JSON.parse(w.requests().at(-1));
        assert.equal(request.method, method);
        assert.deepEqual(
          request.params,
          { conversationId, history, text: 'hi', user: { id: 'desktop-user' } },
          `${command} in ${conversationId}`,
        );
      }
    }
  });

  await t.test('two send_message calls at once are served one after the other', async () => {
    w.setScript({ methods: { send: { delayMs: 300, result: { text: 'ok' } } } });
    const from = w.log().length;
    const answers = await Promise.all([
      w.h.call('send_message', { message: 'one' }),
      w.h.call('send_message', { message: 'two' }),
    ]);
    assert.deepEqual(answers, [{ ok: 'ok' }, { ok: 'ok' }]);
    // Only the turns: each is preceded by the reads kept for the views.
    const entries = w.log().slice(from);
    const turns = new Set(
      entries
        .filter((e) => 'request' in e && JSON.parse(e.request).method === 'send')
        .map((e) => JSON.parse(e.request).id),
    );
    const order = entries
      .filter((e) => turns.has('request' in e ? JSON.parse(e.request).id : e.answered))
      .map((e) => ('request' in e ? 'request' : 'answered'));
    assert.deepEqual(order, ['request', 'answered', 'request', 'answered']);
  });

  await t.test('runtime-backed commands answer their forms', async () => {
    w.setScript({
      methods: {
        mcp_servers: { result: { servers: [['fs', 'Files', 'connected', 4, true, true, null]] } },
        marketplace_list: { result: { suites: [{ id: 's1', name: 'Sales', agents: [{}, {}] }] } },
        list_distros: { result: { distros: [{ name: 'n', display_name: 'N', description: 'd' }] } },
        marketplace_install: { result: { installed: false } },
      },
    });
    assert.deepEqual(await w.h.call('list_mcp_servers'), {
      ok: [
        {
          name: 'fs',
          description: 'Files',
          status: 'connected',
          tool_count: 4,
          enabled: true,
          built_in: true,
          error: null,
        },
      ],
    });
    assert.deepEqual(await w.h.call('list_marketplace_suites'), {
      ok: [
        {
          id: 's1',
          name: 'Sales',
          department: '',
          description: '',
          icon: '📦',
          tags: [],
          estimated_setup_time: 'Unknown',
          required_api_keys: null,
          agent_count: 2,
          skill_count: 0,
          workflow_count: 0,
        },
      ],
    });
    assert.deepEqual(await w.h.call('list_distros'), { err: 'Failed to parse distros: missing field `built_in`' });
    assert.deepEqual(await w.h.call('install_suite', { suiteId: 's1' }), { ok: null });
    assert.deepEqual(
      await w.h.call('add_mcp_server', { name: 'x', description: '', command: 'npx', args: ['-y'], enabled: true }),
      { ok: null },
    );
    assert.match(
      w.requests().at(-1),
      /"method":"mcp_add_server","params":\{"args":\["-y"\],"builtIn":false,"command":"npx","description":"","enabled":true,"env":null,"name":"x"\}\}$/,
    );
  });

  await t.test('an MCP server record holds the seven fields, read from an object or an array of seven', async () => {
    const seven = ['fs', 'Files', 'error', 0, true, false, 'ENOENT'];
    const record = {
      name: 'fs',
      description: 'Files',
      status: 'error',
      tool_count: 0,
      enabled: true,
      built_in: false,
      error: 'ENOENT',
    };
    const cases = [
      [
        'an object with keys of its own',
        { ...record, command: 'npx', args: ['-y', 'x'], colour: 'red' },
        { ok: [record] },
      ],
      ['an array of 7', seven, { ok: [record] }],
      [
        'an array of 6',
        seven.slice(0, 6),
        { err: 'Failed to parse servers: invalid length 6, expected struct MCPServerInfo with 7 elements' },
      ],
      [
        'an array of 8',
        [...seven, 'npx'],
        { err: 'Failed to parse servers: invalid length 8, expected fewer elements in array' },
      ],
    ];
    for (const [what, entry, answer] of cases) {
      w.setScript({ methods: { mcp_servers: { result: { servers: [entry] } } } });
      const got = await w.h.call('list_mcp_servers');
      // The reader may tell where in the line it stopped.
      if (got.err) got.err = got.err.replace(/ at line \d+ column \d+$/, '');
      assert.deepEqual(got, answer, what);
      if (got.ok) assert.deepEqual(Object.keys(got.ok[0]), Object.keys(record), what);
    }
  });

  await t.test('a log line on the runtime output fails the exchange and frees the runtime for the next', async () => {
    w.setScript({
      methods: { recipe_list: { lines: ['Loading recipes...', '{"id":__ID__,"result":{"recipes":[]}}'] } },
    });
    const answer = await w.h.call('list_recipes');
    assert.match(answer.err, /^Failed to parse runtime response: /);
    w.setScript({});
    assert.deepEqual(await w.h.call('get_current_distro'), { ok: { method: 'get_current_distro', params: {} } });
  });
});
