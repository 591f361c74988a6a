import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Harness, tempHome } from '../../support/harness.mjs';

const message = (content, extra = {}) => ({ id: 'm1', role: 'user', content, timestamp: 7, ...extra });
const folderOf = (h) => path.join(h.appData, 'conversations');

test('conversation commands through the harness', async (t) => {
  const h = new Harness();
  t.after(() => h.close());

  await t.test('creates conversations under the default, a null or an empty title', async () => {
    const plain = await h.ok('create_conversation_cmd', {});
    assert.match(plain.id, /^conv-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.deepEqual(Object.keys(plain), [
      'id',
      'title',
      'created_at',
      'updated_at',
      'messages',
      'project_id',
      'distro',
    ]);
    assert.equal(plain.title, 'New Conversation');
    assert.equal((await h.ok('create_conversation_cmd', { title: null })).title, 'New Conversation');
    assert.equal((await h.ok('create_conversation_cmd', { title: '' })).title, '');
    const stored = readFileSync(path.join(folderOf(h), `${plain.id}.json`), 'utf8');
    assert.deepEqual(JSON.parse(stored), plain);
    assert.ok(stored.endsWith('}'));
  });

  await t.test('stores messages in object and array form and titles the conversation after the first', async () => {
    const c = await h.ok('create_conversation_cmd', {});
    assert.deepEqual(
      await h.call('save_message_cmd', {
        conversationId: c.id,
        message: message('Plan the trip to Lisbon', { extra: 1 }),
      }),
      { ok: null },
    );
    assert.deepEqual(
      await h.call('save_message_cmd', {
        conversationId: c.id,
        message: [
          'm2',
          'assistant',
          'Sure',
          8,
          'gpt',
          [{ tool_name: 't', args: { q: 1 } }],
          [['a.txt', '/a.txt', 'text/plain', 3]],
        ],
      }),
      { ok: null },
    );
    const refused = await h.call('save_message_cmd', { conversationId: c.id, message: 'just text' });
    assert.match(refused.err, /^invalid args `message` for command `save_message_cmd`: /);
    const loaded = await h.ok('load_conversation_cmd', { id: c.id });
    assert.equal(loaded.title, 'Plan the trip to Lisbon');
    assert.deepEqual(loaded.messages, [
      {
        id: 'm1',
        role: 'user',
        content: 'Plan the trip to Lisbon',
        timestamp: 7,
        model: null,
        tool_calls: null,
        attachments: null,
      },
      {
        id: 'm2',
        role: 'assistant',
        content: 'Sure',
        timestamp: 8,
        model: 'gpt',
        tool_calls: [{ tool_name: 't', server_name: null, args: { q: 1 }, result: null, duration_ms: null }],
        attachments: [{ name: 'a.txt', path: '/a.txt', mime_type: 'text/plain', size: 3 }],
      },
    ]);
    const [first] = await h.ok('search_conversations_cmd', { query: 'LISBON' });
    assert.deepEqual(first, {
      id: c.id,
      title: loaded.title,
      created_at: loaded.created_at,
      updated_at: loaded.updated_at,
      message_count: 2,
      preview: 'Sure',
    });
  });

  await t.test('renames, refusing a call without its keys, and deletes', async () => {
    const c = await h.ok('create_conversation_cmd', { title: 'Old' });
    assert.deepEqual(await h.call('rename_conversation_cmd', { id: c.id }), {
      err: 'invalid args `title` for command `rename_conversation_cmd`: command rename_conversation_cmd missing required key title',
    });
    assert.match((await h.call('rename_conversation_cmd', {})).err, /missing required key id$/);
    assert.equal((await h.ok('load_conversation_cmd', { id: c.id })).title, 'Old');
    assert.deepEqual(await h.call('rename_conversation_cmd', { id: c.id, title: ' New ' }), { ok: null });
    assert.equal((await h.ok('load_conversation_cmd', { id: c.id })).title, ' New ');
    assert.deepEqual(await h.call('delete_conversation_cmd', { id: c.id }), { ok: null });
    assert.deepEqual(await h.call('delete_conversation_cmd', { id: c.id }), { ok: null });
    assert.deepEqual(await h.call('load_conversation_cmd', { id: c.id }), { err: `Conversation ${c.id} not found` });
  });

  await t.test('lists newest first and leaves out what does not parse', async () => {
    writeFileSync(
      path.join(folderOf(h), 'future.json'),
      JSON.stringify({ id: 'future', title: 'F', created_at: 1, updated_at: 9999999999, messages: [] }),
    );
    writeFileSync(path.join(folderOf(h), 'broken.json'), '{"id":');
    writeFileSync(path.join(folderOf(h), 'notes.txt'), 'x');
    const list = await h.ok('list_conversations_cmd', { ignored: true });
    assert.equal(list[0].id, 'future');
    assert.equal(list[0].preview, 'Empty conversation');
    assert.ok(list.every((s, i) => i === 0 || list[i - 1].updated_at >= s.updated_at));
    assert.ok(!list.some((s) => s.id === 'broken'));
    assert.equal((await h.ok('search_conversations_cmd', { query: '' })).length, list.length);
  });

  await t.test('remembers the active conversation in memory, unchecked', async () => {
    assert.deepEqual(await h.call('get_active_conversation'), { ok: null });
    assert.deepEqual(await h.call('set_active_conversation', { id: 'no-such-conversation' }), { ok: null });
    assert.deepEqual(await h.call('get_active_conversation'), { ok: 'no-such-conversation' });
    const c = await h.ok('create_conversation_cmd', {});
    await h.ok('set_active_conversation', { id: c.id });
    await h.ok('delete_conversation_cmd', { id: c.id });
    assert.deepEqual(await h.call('get_active_conversation'), { ok: c.id });
  });

  await t.test('answers chat and key checks that need no network', async () => {
    assert.deepEqual(await h.call('send_chat_message', { message: 'hi' }), { err: 'Gateway not configured' });
    assert.match((await h.call('send_chat_message', {})).err, /missing required key message$/);
    assert.deepEqual(await h.call('validate_api_key', { provider: 'ollama', apiKey: '', model: '' }), { ok: true });
    assert.deepEqual(await h.call('validate_api_key', { provider: 'OpenAI', apiKey: 'k', model: 'm' }), {
      err: 'Unknown provider: OpenAI',
    });
    assert.match(
      (await h.call('validate_api_key', { provider: 'ollama', apiKey: 'k' })).err,
      /missing required key model$/,
    );
  });
});

test('a copied conversation file is a conversation of its own, under its file name', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const a = await h.ok('create_conversation_cmd', { title: 'Original' });
  await h.ok('save_message_cmd', { conversationId: a.id, message: message('before the copy', { id: 'm1' }) });
  const fileOf = (id) => path.join(folderOf(h), `${id}.json`);
  const storedIn = (id) => JSON.parse(readFileSync(fileOf(id), 'utf8'));
  writeFileSync(fileOf('conv-copy'), readFileSync(fileOf(a.id)));

  await h.ok('save_message_cmd', { conversationId: a.id, message: message('saved to the original', { id: 'm2' }) });
  await h.ok('save_message_cmd', { conversationId: 'conv-copy', message: message('saved to the copy', { id: 'm3' }) });
  await h.ok('rename_conversation_cmd', { id: 'conv-copy', title: 'Copy' });

  const cases = [
    { id: a.id, title: 'Original', messages: ['m1', 'm2'] },
    { id: 'conv-copy', title: 'Copy', messages: ['m1', 'm3'] },
  ];
  const list = await h.ok('list_conversations_cmd');
  assert.deepEqual(list.map((s) => s.id).sort(), cases.map((c) => c.id).sort(), 'each file listed once, by its name');
  for (const c of cases) {
    const loaded = await h.ok('load_conversation_cmd', { id: c.id });
    assert.equal(loaded.id, c.id);
    assert.equal(loaded.title, c.title);
    assert.deepEqual(
      loaded.messages.map((m) => m.id),
      c.messages,
    );
    assert.deepEqual(
      storedIn(c.id).messages.map((m) => m.id),
      c.messages,
      `${c.id} on disk`,
    );
    assert.equal(list.find((s) => s.id === c.id).message_count, c.messages.length);
  }

  await h.ok('delete_conversation_cmd', { id: 'conv-copy' });
  assert.equal(existsSync(fileOf('conv-copy')), false);
  assert.deepEqual(
    storedIn(a.id).messages.map((m) => m.id),
    ['m1', 'm2'],
    'deleting the copy leaves the original',
  );
  assert.deepEqual(
    (await h.ok('list_conversations_cmd')).map((s) => s.id),
    [a.id],
  );
});

test('a conversation file that cannot be read is never written over', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const a = await h.ok('create_conversation_cmd', { title: 'Damaged later' });
  const fileOf = (id) => path.join(folderOf(h), `${id}.json`);
  const healthy = readFileSync(fileOf(a.id));
  // A copy that still names the damaged file inside, as a backup restored by hand would.
  writeFileSync(fileOf('conv-backup'), healthy);
  const damaged = Buffer.concat([healthy.subarray(0, healthy.length - 1), Buffer.from(',}')]);
  writeFileSync(fileOf(a.id), damaged);

  assert.match(
    (await h.call('save_message_cmd', { conversationId: a.id, message: message('lost?') })).err,
    /^Failed to parse conversation: /,
  );
  assert.match(
    (await h.call('rename_conversation_cmd', { id: a.id, title: 'x' })).err,
    /^Failed to parse conversation: /,
  );
  await h.ok('save_message_cmd', { conversationId: 'conv-backup', message: message('into the backup') });
  await h.ok('rename_conversation_cmd', { id: 'conv-backup', title: 'Backup' });
  assert.deepEqual(
    (await h.ok('list_conversations_cmd')).map((s) => s.id),
    ['conv-backup'],
  );
  assert.deepEqual(readFileSync(fileOf(a.id)), damaged, 'the unreadable file keeps every byte');
  assert.equal((await h.ok('load_conversation_cmd', { id: 'conv-backup' })).messages.length, 1);
});

test('refuses conversation ids that leave the folder in every command that takes one', async (t) => {
  const folders = tempHome();
  mkdirSync(folders.appData, { recursive: true });
  const outside = path.join(folders.appData, 'x.json');
  const original = JSON.stringify({ id: 'x', title: 'Outside', created_at: 1, updated_at: 1, messages: [] });
  writeFileSync(outside, original);
  const h = new Harness(folders);
  t.after(() => h.close());

  for (const id of ['../x', 'a/b', '..', '.', '', outside.replace(/\.json$/, ''), 'a\u0000b']) {
    const calls = [
      ['load_conversation_cmd', { id }],
      ['rename_conversation_cmd', { id, title: 't' }],
      ['save_message_cmd', { conversationId: id, message: message('m') }],
      ['delete_conversation_cmd', { id }],
    ];
    for (const [cmd, args] of calls) {
      assert.deepEqual(await h.call(cmd, args), { err: 'Invalid conversation id' }, `${cmd} ${JSON.stringify(id)}`);
    }
  }
  assert.equal(readFileSync(outside, 'utf8'), original);
  assert.equal(existsSync(path.join(folders.appData, 'conversations')), false, 'refused before any folder is made');
});

test('two hundred messages saved at once to one conversation are all kept', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const c = await h.ok('create_conversation_cmd', {});
  const answers = await Promise.all(
    Array.from({ length: 200 }, (_, i) =>
      h.call('save_message_cmd', { conversationId: c.id, message: message(`message ${i}`, { id: `m${i}` }) }),
    ),
  );
  assert.ok(
    answers.every((a) => a.ok === null),
    JSON.stringify(answers.find((a) => 'err' in a)),
  );
  const loaded = await h.ok('load_conversation_cmd', { id: c.id });
  assert.equal(loaded.messages.length, 200);
  assert.deepEqual(new Set(loaded.messages.map((m) => m.id)).size, 200);
});

test('a process killed in the middle of saving leaves every conversation file whole', async () => {
  const folders = tempHome();
  let h = new Harness(folders);
  const ids = [];
  for (let i = 0; i < 5; i++) ids.push((await h.ok('create_conversation_cmd', {})).id);

  let answered = 0;
  let resolveEnough;
  const enough = new Promise((resolve) => {
    resolveEnough = resolve;
  });
  for (let i = 0; i < 1000; i++) {
    h.call('save_message_cmd', {
      conversationId: ids[i % 5],
      message: message(`saved ${i} `.repeat(50), { id: `m${i}` }),
    }).then(() => {
      if (++answered === 200) resolveEnough();
    });
  }
  await enough;
  await h.kill();

  const folder = path.join(folders.appData, 'conversations');
  for (const name of readdirSync(folder).filter((n) => n.endsWith('.json'))) {
    const conversation = JSON.parse(readFileSync(path.join(folder, name), 'utf8'));
    assert.ok(Array.isArray(conversation.messages), name);
  }

  // A temporary file whose writer has gone is never listed and goes at the next start.
  const gone = spawnSync('true');
  const stale = path.join(folder, `.orvane-tmp-${gone.pid}-1`);
  writeFileSync(stale, '{"id":"half');
  h = new Harness(folders);
  const list = await h.ok('list_conversations_cmd');
  assert.deepEqual(list.map((s) => s.id).sort(), [...ids].sort());
  const before = list.reduce((n, s) => n + s.message_count, 0);
  assert.ok(before >= 200, `kept ${before} messages`);
  await h.ok('save_message_cmd', { conversationId: ids[1], message: message('after the crash') });
  assert.equal(existsSync(stale), false);
  assert.deepEqual(
    readdirSync(folder).filter((n) => !n.endsWith('.json')),
    [],
  );
  await h.close();
});

// `depth` lists around a number.
const nested = (depth) => {
  let value = 0;
  for (let i = 0; i < depth; i++) value = [value];
  return value;
};
const withArgs = (args, id = 'm1') => message(`args of ${id}`, { id, tool_calls: [{ tool_name: 't', args }] });

test('every message the store accepts reads back, however deep its tool arguments nest', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const c = await h.ok('create_conversation_cmd', {});
  // Around `args` stand the argument object, the message, its list of calls and the call; the
  // number inside the deepest list may stand 127 levels below the argument object.
  const deepest = 127 - 4;
  for (let depth = 0; depth <= deepest; depth++) {
    const args = nested(depth);
    const id = `m${depth}`;
    assert.deepEqual(
      await h.call('save_message_cmd', { conversationId: c.id, message: withArgs(args, id) }),
      { ok: null },
      `saving at depth ${depth}`,
    );
    const loaded = await h.call('load_conversation_cmd', { id: c.id });
    assert.deepEqual(loaded.ok?.messages.at(-1).tool_calls[0].args, args, `loading at depth ${depth}: ${loaded.err}`);
  }
  assert.deepEqual(
    await h.call('save_message_cmd', { conversationId: c.id, message: withArgs(nested(deepest + 1), 'too deep') }),
    { err: 'invalid args `message` for command `save_message_cmd`: recursion limit exceeded' },
  );
  const [summary] = (await h.ok('list_conversations_cmd')).filter((s) => s.id === c.id);
  assert.equal(summary?.message_count, deepest + 1, 'listed with every message accepted');
  await h.ok('rename_conversation_cmd', { id: c.id, title: 'Deep' });
  const renamed = await h.ok('load_conversation_cmd', { id: c.id });
  assert.equal(renamed.title, 'Deep');
  assert.deepEqual(renamed.messages.at(-1).tool_calls[0].args, nested(deepest));
});

test('a stored file nesting past the limit only under keys no record has is read without them', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  mkdirSync(folderOf(h), { recursive: true });
  const fileOf = (id) => path.join(folderOf(h), `${id}.json`);
  const stored = (extra) => ({
    id: 'deep',
    title: 'Deep',
    created_at: 1,
    updated_at: 2,
    messages: [{ id: 'm1', role: 'user', content: 'hi', timestamp: 3, notes: nested(300), ...extra }],
    history: { kept: nested(300) },
  });
  writeFileSync(fileOf('deep'), JSON.stringify(stored({})));
  const loaded = await h.ok('load_conversation_cmd', { id: 'deep' });
  assert.deepEqual(loaded.messages, [
    { id: 'm1', role: 'user', content: 'hi', timestamp: 3, model: null, tool_calls: null, attachments: null },
  ]);
  assert.deepEqual(
    (await h.ok('list_conversations_cmd')).map((s) => s.id),
    ['deep'],
  );
  await h.ok('save_message_cmd', { conversationId: 'deep', message: message('after') });
  const written = JSON.parse(readFileSync(fileOf('deep'), 'utf8'));
  assert.deepEqual(Object.keys(written.messages[0]), [
    'id',
    'role',
    'content',
    'timestamp',
    'model',
    'tool_calls',
    'attachments',
  ]);
  assert.equal('history' in written, false);

  // Past the limit where a record keeps it, the file stays unreadable, as it always was.
  const kept = JSON.stringify(stored({ tool_calls: [{ tool_name: 't', args: nested(300) }] }));
  writeFileSync(fileOf('kept'), kept);
  assert.match(
    (await h.call('load_conversation_cmd', { id: 'kept' })).err,
    /^Failed to parse conversation: recursion limit exceeded at line 1 column \d+$/,
  );
  assert.deepEqual(
    (await h.ok('list_conversations_cmd')).map((s) => s.id),
    ['deep'],
  );
  assert.equal(readFileSync(fileOf('kept'), 'utf8'), kept);
});

test('a number in a message is kept as written or refused, never turned into null', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const c = await h.ok('create_conversation_cmd', {});
  const save = (number) =>
    h.callRaw(
      (id) =>
        `{"id":${id},"cmd":"save_message_cmd","args":{"conversationId":"${c.id}","message":` +
        `{"id":"m","role":"user","content":"c","timestamp":1,"tool_calls":[{"tool_name":"t","args":{"n":${number}}}]}}}`,
    );
  const refusals = [
    ['1e400', 'number `1e400` in field `args`, expected a number within the range of f64'],
    ['-1E+400', 'number `-1E+400` in field `args`, expected a number within the range of f64'],
    [
      '123456789012345678901234567890',
      'integer `123456789012345678901234567890` in field `args`, expected an integer of at most 64 bits',
    ],
    [
      '-18446744073709551616',
      'integer `-18446744073709551616` in field `args`, expected an integer of at most 64 bits',
    ],
  ];
  for (const [number, why] of refusals) {
    assert.deepEqual(
      await save(number),
      { err: `invalid args \`message\` for command \`save_message_cmd\`: invalid value: ${why}` },
      number,
    );
  }
  const kept = [
    ['1e300', '1e+300'],
    ['18446744073709551615', '18446744073709551615'],
    ['-9223372036854775808', '-9223372036854775808'],
    ['0.5', '0.5'],
  ];
  for (const [number] of kept) assert.deepEqual(await save(number), { ok: null }, number);
  await h.ok('load_conversation_cmd', { id: c.id });
  const answer = h.stdoutLines.at(-1);
  const file = readFileSync(path.join(folderOf(h), `${c.id}.json`), 'utf8');
  const written = (text) => [...text.matchAll(/"n":\s*([^}\s]+)/g)].map((m) => m[1]);
  assert.deepEqual(
    written(answer),
    kept.map(([, as]) => as),
    'answered as kept, and only the kept ones',
  );
  assert.deepEqual(
    written(file),
    kept.map(([, as]) => as),
    'stored as kept',
  );

  // A file that holds a number no double keeps is refused as unreadable, not read as null.
  const fileOf = path.join(folderOf(h), 'huge.json');
  const huge =
    '{"id":"huge","title":"t","created_at":1,"updated_at":1,"messages":[{"id":"m","role":"user","content":"c",' +
    '"timestamp":1,"tool_calls":[{"tool_name":"t","args":[1e400]}]}]}';
  writeFileSync(fileOf, huge);
  const column = huge.indexOf('1e400') + '1e400'.length;
  assert.deepEqual(await h.call('load_conversation_cmd', { id: 'huge' }), {
    err: `Failed to parse conversation: invalid value: number \`1e400\` in field \`args\`, expected a number within the range of f64 at line 1 column ${column}`,
  });
});
