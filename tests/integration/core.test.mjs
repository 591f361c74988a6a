import '../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { Harness, tempHome } from '../support/harness.mjs';

test('agent configuration and model commands', async (t) => {
  const h = new Harness();
  t.after(() => h.close());

  await t.test('answers null before any configuration was saved', async () => {
    assert.deepEqual(await h.call('get_agent_config'), { ok: null });
  });

  await t.test('refuses missing and mistyped arguments with the shell texts', async () => {
    assert.deepEqual(await h.call('set_model', {}), {
      err: 'invalid args `model` for command `set_model`: command set_model missing required key model',
    });
    const wrong = await h.call('set_model', { model: 42 });
    assert.match(
      wrong.err,
      /^invalid args `model` for command `set_model`: invalid type: integer `42`, expected a string$/,
    );
    assert.deepEqual(await h.call('get_model'), { ok: 'anthropic/claude-sonnet-4-5' });
    const nested = await h.call('save_agent_config', { config: { name: 'x', model: 'm', apiKey: 'k' } });
    assert.match(nested.err, /missing required key name$/);
  });

  await t.test('keeps the set model in memory only', async () => {
    assert.deepEqual(await h.call('set_model', { model: 'openai/gpt-4o' }), { ok: null });
    assert.deepEqual(await h.call('get_model'), { ok: 'openai/gpt-4o' });
  });

  await t.test('saves the agent configuration to a private file and the slot', async () => {
    assert.deepEqual(await h.call('save_agent_config', { name: '', model: 'anthropic/x', apiKey: '', agentId: null }), {
      ok: null,
    });
    assert.deepEqual(await h.call('get_agent_config'), {
      ok: { name: '', model: 'anthropic/x', api_key: '', agent_id: null },
    });
    await h.ok('save_agent_config', { name: 'Kavrel', model: 'anthropic/x', apiKey: 'sk', agentId: 'agent-7' });
    const file = path.join(h.appData, 'agent-config.json');
    assert.equal(
      readFileSync(file, 'utf8'),
      '{\n  "name": "Kavrel",\n  "model": "anthropic/x",\n  "api_key": "sk",\n  "agent_id": "agent-7"\n}',
    );
    assert.equal(statSync(file).mode & 0o777, 0o600);
  });

  await t.test('stores a pasted key without the blanks around it, however it is saved', async () => {
    await h.ok('save_agent_config', { name: 'Kavrel', model: 'anthropic/x', apiKey: ' sk-ant-1 \n', agentId: null });
    assert.equal((await h.ok('get_agent_config')).api_key, 'sk-ant-1');
    const settings = await h.ok('load_settings');
    await h.ok('save_settings', { settings: { ...settings, apiKey: '\tsk-ant-2  ' } });
    assert.equal((await h.ok('load_settings')).apiKey, 'sk-ant-2');
  });

  await t.test('names a command that differs in case, a blank or a letter as not found', async () => {
    for (const name of ['Get_model', 'get_model ', 'get_mode']) {
      assert.deepEqual(await h.call(name), { err: `Command ${name} not found` });
    }
  });

  await t.test('answers each call under its id as the caller wrote it, whatever its form', async () => {
    const ids = [
      ['0', '0'],
      ['18446744073709551615', '18446744073709551615'],
      ['18446744073709551616', '1.8446744073709552e+19'],
      ['1.50', '1.5'],
      ['-3', '-3'],
      ['"a\\"b"', '"a\\"b"'],
      ['[1,{"k":null}]', '[1,{"k":null}]'],
      ['null', 'null'],
    ];
    const from = h.stdoutLines.length;
    for (const [id] of ids) h.writeRaw(`{"id":${id},"cmd":"get_model","args":{}}`);
    h.writeRaw('{"id":5,"cmd":"no_such_command"}');
    const deadline = Date.now() + 10000;
    while (h.stdoutLines.length < from + ids.length + 1 && Date.now() < deadline)
      await new Promise((r) => setTimeout(r, 20));
    const lines = h.stdoutLines.slice(from).sort();
    const wanted = ids.map(([, written]) => `{"id":${written},"ok":"openai/gpt-4o"}`);
    wanted.push('{"id":5,"err":"Command no_such_command not found"}');
    assert.deepEqual(lines, wanted.sort());
  });
});

test('reads the arguments of a call line as they were written', async () => {
  const h = new Harness();
  try {
    const from = h.stdoutLines.length;
    // White space, escapes and a key given twice (the last one counts), then arguments that are
    // no JSON, answered under the call's own id.
    h.writeRaw(
      '{ "id" : 1 , "cmd" : "set_model" , "args" : { "model" : "a" } , "args" : { "model" : "b\\u00fc\\n" } }',
    );
    h.writeRaw('{"id":2,"cmd":"set_model","args":{"model":"c",}}');
    const deadline = Date.now() + 10000;
    while (h.stdoutLines.length < from + 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(h.stdoutLines.slice(from).sort(), [
      '{"id":1,"ok":null}',
      '{"id":2,"err":"Malformed call: expected {\\"id\\", \\"cmd\\", \\"args\\"}"}',
    ]);
    assert.deepEqual(await h.call('get_model'), { ok: 'b\u00fc\n' });
  } finally {
    await h.close();
  }
});

test('start-up loading of stored state', async (t) => {
  await t.test('loads a stored configuration, also in its array form', async () => {
    const folders = tempHome();
    mkdirSync(folders.appData, { recursive: true });
    writeFileSync(path.join(folders.appData, 'agent-config.json'), '["N", "m", "k"]');
    let h = new Harness(folders);
    assert.deepEqual(await h.call('get_agent_config'), { ok: null }, 'three values are too few');
    await h.close();
    writeFileSync(path.join(folders.appData, 'agent-config.json'), '["N", "m", "k", null]');
    h = new Harness(folders);
    assert.deepEqual(await h.call('get_agent_config'), { ok: { name: 'N', model: 'm', api_key: 'k', agent_id: null } });
    await h.close();
  });

  await t.test('ignores a configuration with a key given twice', async () => {
    const folders = tempHome();
    mkdirSync(folders.appData, { recursive: true });
    writeFileSync(path.join(folders.appData, 'agent-config.json'), '{"name":"a","name":"b","model":"m","api_key":"k"}');
    const h = new Harness(folders);
    assert.deepEqual(await h.call('get_agent_config'), { ok: null });
    await h.close();
  });

  await t.test('answers a malformed call line with a null id and goes on', async () => {
    const h = new Harness();
    h.writeRaw('not json');
    assert.deepEqual(await h.call('get_model'), { ok: 'anthropic/claude-sonnet-4-5' });
    await h.close();
    assert.ok(h.stdoutLines.some((l) => l.startsWith('{"id":null,"err":')));
  });
});
