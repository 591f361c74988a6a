import '../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  statSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
  rmSync,
  chmodSync,
} from 'node:fs';
import path from 'node:path';
import { Harness, tempHome } from '../support/harness.mjs';

test('settings file', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const file = path.join(h.home, 'Orvane', 'config.json');

  await t.test('answers the default record without a file and writes nothing', async () => {
    assert.deepEqual(await h.ok('load_settings', { ignored: 1 }), {
      provider: 'anthropic',
      apiKey: null,
      model: 'claude-sonnet-4-5',
      agentName: 'Kavrel',
      workspacePath: path.join(h.home, 'Orvane', 'workspace'),
      mcpServers: [
        {
          name: 'filesystem',
          command: 'npx',
          args: ['-y', '@modelcontextprotocol/server-filesystem', h.home],
          env: null,
          enabled: true,
        },
      ],
      theme: 'system',
      onchainEnabled: false,
    });
    assert.ok(existsSync(path.dirname(file)));
    assert.ok(!existsSync(file));
  });

  await t.test('saves the record privately and rebuilds the agent configuration', async () => {
    const record = {
      provider: 'anthropic',
      model: 'claude-sonnet-4-5',
      agentName: 'Kavrel',
      workspacePath: '~/Orvane/workspace',
      mcpServers: [],
      theme: 'dark',
      onchainEnabled: false,
      extra: 'dropped',
    };
    await h.ok('save_agent_config', { name: 'x', model: 'y', apiKey: 'z', agentId: 'registered' });
    assert.equal(await h.ok('save_settings', { settings: record }), null);
    assert.equal(
      readFileSync(file, 'utf8'),
      '{\n  "provider": "anthropic",\n  "apiKey": null,\n  "model": "claude-sonnet-4-5",\n  "agentName": "Kavrel",\n' +
        '  "workspacePath": "~/Orvane/workspace",\n  "mcpServers": [],\n  "theme": "dark",\n  "onchainEnabled": false\n}',
    );
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(await h.ok('get_agent_config'), {
      name: 'Kavrel',
      model: 'anthropic/claude-sonnet-4-5',
      api_key: '',
      agent_id: null,
    });
  });

  await t.test('refuses a stored file that misses a key, and an array of seven values', async () => {
    writeFileSync(
      file,
      JSON.stringify({
        provider: 'a',
        model: 'm',
        agentName: 'n',
        workspacePath: 'w',
        mcpServers: [],
        onchainEnabled: true,
      }),
    );
    assert.match(
      (await h.call('load_settings')).err,
      /^Failed to parse settings: missing field `theme` at line 1 column \d+$/,
    );
    writeFileSync(file, '["a", null, "m", "n", "w", [], "light"]');
    assert.match(
      (await h.call('load_settings')).err,
      /^Failed to parse settings: invalid length 7, expected struct OrvaneDesktopSettings with 8 elements/,
    );
    writeFileSync(file, '["a", null, "m", "n", "w", [["s", "c", [], null, true]], "light", true]');
    assert.equal((await h.ok('load_settings')).mcpServers[0].name, 's');
    writeFileSync(file, '');
    assert.match((await h.call('load_settings')).err, /^Failed to parse settings: EOF while parsing a value/);
  });

  await t.test('refuses a malformed settings argument before writing anything', async () => {
    const before = readFileSync(file, 'utf8');
    const answer = await h.call('save_settings', { settings: { provider: 1 } });
    assert.match(
      answer.err,
      /^invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a string$/,
    );
    assert.equal(readFileSync(file, 'utf8'), before);
  });
});

test('projects and the workspace folder', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const root = path.join(h.home, '.orvane', 'workspace');

  await t.test('starts with no projects and the default root, which is not created', async () => {
    assert.deepEqual(await h.ok('list_projects'), []);
    assert.equal(await h.ok('get_workspace_path'), root);
    assert.ok(!existsSync(root));
  });

  let first;
  await t.test('creates projects with fresh ids and folders', async () => {
    first = await h.ok('create_project', { name: 'Alpha' });
    const second = await h.ok('create_project', { name: 'Alpha' });
    assert.match(first.id, /^proj-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.notEqual(first.id, second.id);
    assert.equal(first.path, path.join(root, first.id));
    assert.equal(first.created, first.last_opened);
    assert.ok(existsSync(first.path));
    const stored = JSON.parse(readFileSync(path.join(h.appData, 'projects.json'), 'utf8'));
    assert.deepEqual(
      stored.map((p) => p.id),
      [first.id, second.id],
    );
  });

  await t.test('opens a project as the workspace and deletes it again', async () => {
    assert.deepEqual(await h.call('open_project', { id: 'proj-missing' }), { err: 'Project not found' });
    await h.ok('open_project', { id: first.id });
    assert.equal(await h.ok('get_workspace_path'), first.path);
    await h.ok('delete_project', { id: first.id });
    assert.ok(!existsSync(first.path));
    assert.equal(await h.ok('get_workspace_path'), root);
    assert.equal((await h.ok('list_projects')).length, 1);
  });

  await t.test('keeps a project whose folder was removed by hand', async () => {
    const [only] = await h.ok('list_projects');
    rmSync(only.path, { recursive: true });
    assert.match((await h.call('delete_project', { id: only.id })).err, /^Failed to delete project directory: /);
    assert.equal((await h.ok('list_projects')).length, 1);
  });
});

test('sets an unreadable project list aside instead of overwriting it', async () => {
  const h0 = new Harness();
  await h0.close();
  mkdirSync(h0.appData, { recursive: true });
  writeFileSync(path.join(h0.appData, 'projects.json'), '[{"id": "proj-1", "name": "kept"');
  const h = new Harness({ home: h0.home, data: h0.data });
  assert.deepEqual(await h.ok('list_projects'), []);
  await h.ok('create_project', { name: 'new' });
  await h.close();
  const fs = await import('node:fs');
  const aside = fs.readdirSync(h.appData).filter((n) => n.startsWith('projects.json.unreadable-'));
  assert.equal(aside.length, 1);
  assert.equal(readFileSync(path.join(h.appData, aside[0]), 'utf8'), '[{"id": "proj-1", "name": "kept"');
});

test('workspace files', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const root = path.join(h.home, '.orvane', 'workspace');

  await t.test('lists nothing before the folder exists, then writes and reads a file', async () => {
    assert.deepEqual(await h.ok('list_workspace_files'), []);
    await h.ok('write_workspace_file', { path: 'notes/deep/a.txt', content: 'long text' });
    await h.ok('write_workspace_file', { path: 'notes/deep/a.txt', content: 'short' });
    assert.equal(await h.ok('read_workspace_file', { path: 'notes/./deep/../deep/a.txt' }), 'short');
  });

  await t.test('sorts folders first, then by bytes', async () => {
    mkdirSync(path.join(root, 'a'));
    mkdirSync(path.join(root, 'Z'));
    writeFileSync(path.join(root, '.env'), 'x');
    writeFileSync(path.join(root, 'b.txt'), 'xy');
    symlinkSync(path.join(root, 'a'), path.join(root, 'link'));
    const names = (await h.ok('list_workspace_files')).map((f) => [f.name, f.is_dir]);
    assert.deepEqual(names, [
      ['Z', true],
      ['a', true],
      ['notes', true],
      ['.env', false],
      ['b.txt', false],
      ['link', false],
    ]);
    const [entry] = await h.ok('list_workspace_files', { path: 'notes' });
    assert.deepEqual(Object.keys(entry), ['name', 'path', 'is_dir', 'size', 'modified']);
    assert.equal(entry.path, path.join(root, 'notes', 'deep'));
  });

  await t.test('refuses paths that leave the workspace before touching anything', async () => {
    const outside = path.join(h.home, 'secret.txt');
    writeFileSync(outside, 'secret');
    for (const p of ['../secret.txt', outside, 'notes/../../secret.txt']) {
      const read = await h.call('read_workspace_file', { path: p });
      assert.ok(read.err && !read.err.includes('secret\n'), `read ${p}`);
      assert.ok((await h.call('write_workspace_file', { path: p, content: 'x' })).err, `write ${p}`);
      assert.ok((await h.call('list_workspace_files', { path: p })).err, `list ${p}`);
    }
    assert.equal(readFileSync(outside, 'utf8'), 'secret');
  });

  await t.test('reports files that are not folders or not text', async () => {
    assert.match((await h.call('list_workspace_files', { path: 'b.txt' })).err, /^Failed to read directory: /);
    writeFileSync(path.join(root, 'bin'), Buffer.from([0xff, 0xfe]));
    assert.match((await h.call('read_workspace_file', { path: 'bin' })).err, /^Failed to read file: /);
  });
});

test('user files and dropped files', async (t) => {
  const h = new Harness();
  t.after(() => h.close());
  const dir = path.join(h.home, 'files');
  const target = path.join(h.home, 'W');
  mkdirSync(dir);
  mkdirSync(target);
  writeFileSync(path.join(dir, 'empty'), '');
  writeFileSync(path.join(dir, 'bin'), Buffer.from([0xff, 0x00, 0x41]));
  writeFileSync(path.join(dir, 'a.txt'), 'first');
  chmodSync(path.join(dir, 'a.txt'), 0o640);

  await t.test('reads text and base64', async () => {
    assert.equal(await h.ok('get_file_content', { path: path.join(dir, 'empty') }), '');
    assert.equal(await h.ok('get_file_base64', { path: path.join(dir, 'empty') }), '');
    assert.equal(await h.ok('get_file_base64', { path: path.join(dir, 'bin') }), '/wBB');
    assert.match((await h.call('get_file_content', { path: path.join(dir, 'bin') })).err, /^Failed to read file: /);
    assert.match((await h.call('get_file_base64', { path: dir })).err, /^Failed to read file: /);
  });

  await t.test('copies a dropped file with its permissions and never rewrites itself', async () => {
    const dest = await h.ok('process_dropped_file', { filePath: path.join(dir, 'a.txt'), workspacePath: target });
    assert.equal(dest, path.join(target, 'a.txt'));
    assert.equal(readFileSync(dest, 'utf8'), 'first');
    assert.equal(statSync(dest).mode & 0o777, 0o640);
    assert.equal(await h.ok('process_dropped_file', { filePath: dest, workspacePath: target }), dest);
    assert.equal(readFileSync(dest, 'utf8'), 'first');
    symlinkSync(path.join(dir, 'bin'), path.join(dir, 'alias'));
    const viaLink = await h.ok('process_dropped_file', { filePath: path.join(dir, 'alias'), workspacePath: target });
    assert.deepEqual(readFileSync(viaLink), Buffer.from([0xff, 0x00, 0x41]));
  });

  await t.test('answers the drop errors', async () => {
    const cases = [
      [{ filePath: path.join(dir, 'nope'), workspacePath: target }, /^Source file does not exist$/],
      [{ filePath: '/', workspacePath: target }, /^Invalid file name$/],
      [{ filePath: dir, workspacePath: target }, /^Failed to copy file: /],
      [{ filePath: path.join(dir, 'a.txt'), workspacePath: path.join(h.home, 'missing') }, /^Failed to copy file: /],
      [{}, /missing required key filePath$/],
    ];
    for (const [args, expected] of cases) assert.match((await h.call('process_dropped_file', args)).err, expected);
    assert.ok(!existsSync(path.join(h.home, 'missing')));
  });
});

test('hostile paths answer their error and touch nothing outside', { timeout: 120000 }, async (t) => {
  const folders = tempHome();
  const cwd = path.join(folders.root, 'cwd');
  mkdirSync(cwd);
  const h = new Harness({ ...folders, cwd });
  // A call that hangs or ends the process answers nothing; say so instead of waiting forever.
  t.after(() => h.kill());
  const answer = (cmd, args) =>
    Promise.race([
      h.call(cmd, args),
      new Promise((resolve) => setTimeout(() => resolve({ unanswered: true }), 10000).unref()),
    ]);

  const root = path.join(h.home, '.orvane', 'workspace');
  const outside = path.join(h.home, 'outside');
  const drops = path.join(h.home, 'drops');
  const conversations = path.join(h.appData, 'conversations');
  for (const dir of [path.join(root, 'sub'), outside, drops, conversations]) mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(outside, 'secret.txt'), 'secret');
  writeFileSync(path.join(root, 'sub', 'inner.txt'), 'inner');
  writeFileSync(path.join(drops, 'a.txt'), 'dropped');
  symlinkSync(outside, path.join(root, 'linkdir'));
  symlinkSync(path.join(outside, 'secret.txt'), path.join(root, 'linkfile'));
  symlinkSync('../../outside/secret.txt', path.join(root, 'relout'));
  symlinkSync('/dev/zero', path.join(root, 'zero'));
  symlinkSync('sub/inner.txt', path.join(root, 'inlink'));
  symlinkSync(path.join(root, 'sub', 'inner.txt'), path.join(root, 'inabs'));
  symlinkSync('sub', path.join(root, 'indir'));
  symlinkSync('..', path.join(root, 'sub', 'up'));
  symlinkSync('sub/written.txt', path.join(root, 'inwrite'));
  symlinkSync('/dev/zero', path.join(conversations, 'zero.json'));
  execFileSync('mkfifo', [path.join(root, 'fifo'), path.join(conversations, 'fifo.json')]);
  writeFileSync(path.join(root, 'huge'), '');
  truncateSync(path.join(root, 'huge'), 256 * 1024 * 1024 + 1);

  const outsideErr = (p) => ({ err: `Path leads outside the workspace: ${p}` });
  const nulErr = (p) => ({ err: `Path contains a NUL byte: ${p}` });
  const notRegular = { err: 'Failed to read file: not a regular file' };
  const cases = [
    // links that lead out, at the last and at a middle component, and `..` through a link
    ['read_workspace_file', { path: 'linkfile' }, outsideErr('linkfile')],
    ['read_workspace_file', { path: 'relout' }, outsideErr('relout')],
    ['read_workspace_file', { path: 'linkdir/secret.txt' }, outsideErr('linkdir/secret.txt')],
    ['read_workspace_file', { path: 'sub/../linkfile' }, outsideErr('sub/../linkfile')],
    ['read_workspace_file', { path: 'linkdir/../outside/secret.txt' }, outsideErr('linkdir/../outside/secret.txt')],
    ['list_workspace_files', { path: 'linkdir' }, outsideErr('linkdir')],
    ['list_workspace_files', { path: 'linkdir/..' }, outsideErr('linkdir/..')],
    ['write_workspace_file', { path: 'linkdir/planted.txt', content: 'x' }, outsideErr('linkdir/planted.txt')],
    ['write_workspace_file', { path: 'linkfile', content: 'x' }, outsideErr('linkfile')],
    ['read_workspace_file', { path: 'zero' }, outsideErr('zero')],
    // links that stay inside keep working
    ['read_workspace_file', { path: 'inlink' }, { ok: 'inner' }],
    ['read_workspace_file', { path: 'inabs' }, { ok: 'inner' }],
    ['read_workspace_file', { path: 'sub/up/sub/inner.txt' }, { ok: 'inner' }],
    ['list_workspace_files', { path: 'indir' }, { ok: ['inner.txt', 'up'] }],
    ['write_workspace_file', { path: 'indir/new.txt', content: 'n' }, { ok: null }],
    ['write_workspace_file', { path: 'inwrite', content: 'w' }, { ok: null }],
    // NUL bytes, which the system calls would read as the end of the path
    ['list_workspace_files', { path: '..\0' }, nulErr('..\0')],
    ['write_workspace_file', { path: 'a\0b', content: 'x' }, nulErr('a\0b')],
    ['read_workspace_file', { path: 'fifo\0' }, nulErr('fifo\0')],
    ['get_file_content', { path: `${outside}/secret.txt\0` }, nulErr(`${outside}/secret.txt\0`)],
    ['get_file_base64', { path: `${outside}/secret.txt\0` }, nulErr(`${outside}/secret.txt\0`)],
    ['process_dropped_file', { filePath: `${drops}/a.txt\0`, workspacePath: root }, nulErr(`${drops}/a.txt\0`)],
    ['process_dropped_file', { filePath: `${drops}/a.txt`, workspacePath: `${outside}\0x` }, nulErr(`${outside}\0x`)],
    // an empty target folder is no folder at all: the copy lands under the bare name
    ['process_dropped_file', { filePath: `${drops}/a.txt`, workspacePath: '' }, { ok: 'a.txt' }],
    // special files answer at once and never end the process
    [
      'process_dropped_file',
      { filePath: path.join(root, 'fifo'), workspacePath: drops },
      { err: 'Failed to copy file: Invalid argument (os error 22)' },
    ],
    ['read_workspace_file', { path: 'fifo' }, notRegular],
    ['get_file_content', { path: path.join(root, 'fifo') }, notRegular],
    ['get_file_content', { path: '/dev/zero' }, notRegular],
    ['get_file_base64', { path: '/dev/zero' }, notRegular],
    ['read_workspace_file', { path: 'huge' }, { err: 'Failed to read file: file larger than 256 MiB' }],
    ['list_conversations_cmd', {}, { ok: [] }],
    ['load_conversation_cmd', { id: 'zero' }, { err: 'Failed to read conversation: not a regular file' }],
  ];
  for (const [cmd, args, expected] of cases) {
    await t.test(`${cmd} ${JSON.stringify(args)}`, async () => {
      let got = await answer(cmd, args);
      if (cmd === 'list_workspace_files' && got.ok) got = { ok: got.ok.map((f) => f.name) };
      assert.deepEqual(got, expected);
    });
  }

  await t.test('leaves everything outside as it was and writes through inside links', () => {
    assert.deepEqual(readdirSync(outside), ['secret.txt']);
    assert.equal(readFileSync(path.join(outside, 'secret.txt'), 'utf8'), 'secret');
    assert.ok(!existsSync(path.join(root, 'a')));
    assert.equal(readFileSync(path.join(root, 'sub', 'new.txt'), 'utf8'), 'n');
    assert.equal(readFileSync(path.join(root, 'sub', 'written.txt'), 'utf8'), 'w');
    assert.ok(lstatSync(path.join(root, 'inwrite')).isSymbolicLink());
    assert.equal(readFileSync(path.join(cwd, 'a.txt'), 'utf8'), 'dropped');
  });
});

test('refuses a project folder that holds a NUL byte', async () => {
  const folders = tempHome();
  const victim = path.join(folders.home, 'victim');
  mkdirSync(victim);
  writeFileSync(path.join(victim, 'keep.txt'), 'kept');
  mkdirSync(folders.appData, { recursive: true });
  const folder = `${victim}\0/project`;
  writeFileSync(
    path.join(folders.appData, 'projects.json'),
    JSON.stringify([{ id: 'proj-1', name: 'P', path: folder, created: 1, last_opened: 1 }]),
  );
  const h = new Harness(folders);
  await h.ok('open_project', { id: 'proj-1' });
  const refused = { err: `Path contains a NUL byte: ${folder}` };
  assert.deepEqual(await h.call('list_workspace_files'), refused);
  assert.deepEqual(await h.call('write_workspace_file', { path: 'x.txt', content: 'x' }), refused);
  assert.deepEqual(await h.call('delete_project', { id: 'proj-1' }), refused);
  await h.close();
  assert.deepEqual(readdirSync(victim), ['keep.txt']);
});

test('removes temporary files of writers that no longer run, and nothing else', async () => {
  const folders = tempHome();
  const dead = spawnSync('true').pid; // exited and reaped: no process has this id now
  const alive = process.pid;
  const settingsDir = path.join(folders.home, 'Orvane');
  const ws = path.join(folders.home, '.orvane', 'workspace', 'sub');
  for (const dir of [folders.appData, settingsDir, ws]) mkdirSync(dir, { recursive: true });
  const put = (dir, names) => {
    for (const name of names) writeFileSync(path.join(dir, name), 'copy');
  };
  const abandoned = (n) => `.orvane-tmp-${dead}-${n}`;
  const kept = [
    `.orvane-tmp-${alive}-1`,
    `wallet.json.tmp-${dead}-1`,
    `notes.tmp-${dead}`,
    `.orvane-tmp-${dead}-1.bak`,
    `.orvane-tmp-${dead}`,
    '.orvane-tmp-x-1',
  ];
  put(folders.appData, [abandoned(1), abandoned(2), abandoned(3), ...kept]);
  put(settingsDir, [abandoned(4), ...kept]);
  put(ws, [abandoned(5), ...kept]);

  const h = new Harness(folders);
  await h.ok('list_projects');
  assert.deepEqual(readdirSync(folders.appData).sort(), [...kept].sort(), 'the data folder is tidied at start');
  await h.ok('save_settings', {
    settings: {
      provider: 'anthropic',
      model: 'm',
      agentName: 'n',
      workspacePath: '~/w',
      mcpServers: [],
      theme: 'dark',
      onchainEnabled: false,
    },
  });
  assert.deepEqual(
    readdirSync(settingsDir).sort(),
    ['config.json', ...kept].sort(),
    'the settings folder at its next save',
  );
  await h.ok('write_workspace_file', { path: 'sub/b.txt', content: 'b' });
  assert.deepEqual(readdirSync(ws).sort(), ['b.txt', ...kept].sort(), 'a workspace folder at its next write');
  await h.close();
});

test('built-in MCP catalogue', async () => {
  const h = new Harness();
  const servers = await h.ok('get_builtin_mcp_servers');
  assert.deepEqual(await h.ok('get_mcp_categories'), ['browser', 'core', 'dev', 'search', 'web']);
  await h.close();
  assert.deepEqual(
    servers.map((s) => s.name),
    ['filesystem', 'brave-search', 'fetch', 'github', 'playwright', 'memory'],
  );
  assert.deepEqual(Object.keys(servers[1]), [
    'name',
    'description',
    'command',
    'args',
    'env',
    'auto_start',
    'category',
    'built_in',
  ]);
  assert.deepEqual(Object.keys(servers[0]), [
    'name',
    'description',
    'command',
    'args',
    'auto_start',
    'category',
    'built_in',
  ]);
  assert.deepEqual(servers[3].env, { GITHUB_PERSONAL_ACCESS_TOKEN: '' });
  assert.equal(servers[0].args[2], h.home);
  assert.match(servers[3].description, /repos/);
  assert.equal(servers[3].description, 'GitHub repository operations \u2014 repos, issues, PRs, code search');
});
