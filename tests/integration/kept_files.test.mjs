// What the user stored stays stored: a second copy of the back end on the same data folder,
// a data folder that is read-only or full, a stored file that no longer reads, a folder that
// changes while it is listed, and the temporaries a killed save leaves in a workspace.
import '../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, Harness, tempHome } from '../support/harness.mjs';

const AGENT = { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-new' };
// A settings record as the settings view saves it.
const ACCOUNT = { provider: 'anthropic', apiKey: 'sk-ant-new', model: 'claude-sonnet-4-5', agentName: 'Kavrel' };
const SETTINGS = { ...ACCOUNT, workspacePath: '~/w', mcpServers: [], theme: 'dark', onchainEnabled: false };
const workspaceOf = (home) => path.join(home, '.orvane', 'workspace');
// An id that no process has now: a child that has exited and been reaped.
const deadPid = () => spawnSync('true').pid;
const put = (dir, names, content = 'mine') => {
  mkdirSync(dir, { recursive: true });
  for (const name of names) writeFileSync(path.join(dir, name), content);
};

test('a second back end on a data folder in use is refused and every message the first acknowledged is kept', async (t) => {
  const folders = tempHome();
  const first = new Harness(folders);
  const { id } = await first.ok('create_conversation_cmd', { title: 'Shared' });
  await first.ok('create_project', { name: 'Mine' });

  const second = new Harness(folders);
  // Calls still on their way into a refused copy are lost with it, which is no error here.
  second.child.stdin.on('error', () => {});
  const save = (h, name, i) =>
    h.call('save_message_cmd', {
      conversationId: id,
      message: { id: `${name}${i}`, role: 'user', content: `${name} ${i}`, timestamp: i },
    });
  t.after(() => Promise.all([first.kill(), second.kill()]));
  const secondSaves = Array.from({ length: 200 }, (_, i) => save(second, 'b', i));
  const firstSaves = Array.from({ length: 200 }, (_, i) => save(first, 'a', i));
  const secondProject = second.call('create_project', { name: 'Theirs' });
  const ended = await Promise.race([
    second.exited,
    Promise.all([...secondSaves, secondProject]).then(() => 'the second copy answered every call'),
  ]);
  assert.deepEqual(ended, { code: 1, signal: null });
  assert.equal(second.stderr, `The data folder ${folders.appData} is in use by another copy of Orvane\n`);
  assert.deepEqual(
    (await Promise.all(firstSaves)).filter((a) => 'err' in a),
    [],
  );
  await first.close();

  const again = new Harness(folders);
  const { messages } = await again.ok('load_conversation_cmd', { id });
  // The first copy's own saves run side by side, in any order.
  assert.deepEqual(messages.map((m) => m.id).sort(), Array.from({ length: 200 }, (_, i) => `a${i}`).sort());
  assert.deepEqual(
    (await again.ok('list_projects')).map((p) => p.name),
    ['Mine'],
  );
  await again.close();
});

test('the window launched on a data folder a back end holds ends with one line and status 1', async () => {
  const folders = tempHome();
  const h = new Harness(folders);
  await h.ok('list_projects');
  const env = { ...process.env, HOME: folders.home, XDG_DATA_HOME: folders.data };
  // No display either: what it says is about the data folder, before any window is tried.
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const window = spawnSync(path.join(BUILD_DIR, 'orvane-desktop'), [], { env, encoding: 'utf8' });
  assert.equal(window.status, 1);
  assert.equal(window.stderr, `The data folder ${folders.appData} is in use by another copy of Orvane\n`);
  assert.deepEqual(await h.ok('list_projects'), []);
  await h.close();
});

test('once the first copy has ended the data folder is free for the next', async () => {
  const folders = tempHome();
  for (const end of ['close', 'kill']) {
    const h = new Harness(folders);
    await h.ok('create_project', { name: end });
    await h[end]();
  }
  const h = new Harness(folders);
  assert.deepEqual(
    (await h.ok('list_projects')).map((p) => p.name),
    ['close', 'kill'],
  );
  await h.close();
});

// The data folder on a small tmpfs of its own, in a mount namespace of the back end's own,
// holding a project list; then made read-only, or filled to the last byte.
const mountNamespace = process.getuid?.() === 0 ? ['--mount'] : ['--mount', '--map-root-user'];
const noMountNamespace =
  spawnSync('unshare', [...mountNamespace, '--', 'sh', '-c', 'mount -t tmpfs tmpfs /mnt']).status === 0
    ? false
    : 'no mount namespace of its own can be made here (unshare, mount)';

const ON_SMALL_DISK = `set -e
mount -t tmpfs -o size=64k tmpfs "$XDG_DATA_HOME"
mkdir -p "$XDG_DATA_HOME/orvane-desktop"
printf %s "$ORVANE_TEST_PROJECTS" > "$XDG_DATA_HOME/orvane-desktop/projects.json"
case "$ORVANE_TEST_DISK" in
  read-only) mount -o remount,ro "$XDG_DATA_HOME" ;;
  full) head -c 1048576 /dev/zero > "$XDG_DATA_HOME/filler" 2>/dev/null || true ;;
esac
exec "$0"`;

test(
  'on a read-only or full data folder a project change that cannot be stored changes nothing',
  { skip: noMountNamespace },
  async (t) => {
    for (const [disk, cause] of [
      ['read-only', /^Failed to write projects: Read-only file system/],
      ['full', /^Failed to write projects: No space left on device/],
    ]) {
      await t.test(disk, async () => {
        const folders = tempHome();
        const ws = workspaceOf(folders.home);
        const folder = path.join(ws, 'proj-1');
        put(folder, ['mine.txt']);
        const stored = [{ id: 'proj-1', name: 'Kept', path: folder, created: 1, last_opened: 1 }];
        const h = new Harness({
          ...folders,
          binary: 'unshare',
          args: [...mountNamespace, '--', 'sh', '-c', ON_SMALL_DISK, path.join(BUILD_DIR, 'orvane-headless')],
          env: { ORVANE_TEST_PROJECTS: JSON.stringify(stored), ORVANE_TEST_DISK: disk },
        });
        try {
          assert.deepEqual(await h.ok('list_projects'), stored);

          assert.match((await h.call('delete_project', { id: 'proj-1' })).err ?? 'deleted', cause);
          assert.deepEqual(readdirSync(folder), ['mine.txt'], "the user's files are still there");
          assert.deepEqual(await h.ok('list_projects'), stored);

          assert.match((await h.call('create_project', { name: 'New' })).err ?? 'created', cause);
          assert.deepEqual(await h.ok('list_projects'), stored);
          assert.deepEqual(readdirSync(ws), ['proj-1'], 'no folder of the failed project is left');

          assert.match((await h.call('open_project', { id: 'proj-1' })).err ?? 'opened', cause);
          assert.deepEqual(await h.ok('list_projects'), stored);
          assert.equal(await h.ok('get_workspace_path'), ws);
        } finally {
          await h.close();
        }
        assert.equal(h.stderr, '');
      });
    }
  },
);

test('a project whose folder cannot be removed stays listed and stored', { skip: noMountNamespace }, async () => {
  const folders = tempHome();
  const folder = path.join(workspaceOf(folders.home), 'proj-1');
  // A folder with a file system mounted in it cannot be removed whole.
  mkdirSync(path.join(folder, 'mounted'), { recursive: true });
  const stored = [{ id: 'proj-1', name: 'Kept', path: folder, created: 1, last_opened: 1 }];
  mkdirSync(folders.appData, { recursive: true });
  writeFileSync(path.join(folders.appData, 'projects.json'), JSON.stringify(stored));
  const h = new Harness({
    ...folders,
    binary: 'unshare',
    args: [
      ...mountNamespace,
      '--',
      'sh',
      '-c',
      'mount -t tmpfs tmpfs "$ORVANE_TEST_MOUNT" && exec "$0"',
      path.join(BUILD_DIR, 'orvane-headless'),
    ],
    env: { ORVANE_TEST_MOUNT: path.join(folder, 'mounted') },
  });
  try {
    await h.ok('open_project', { id: 'proj-1' });
    assert.match(
      (await h.call('delete_project', { id: 'proj-1' })).err ?? 'deleted',
      /^Failed to delete project directory: Device or resource busy/,
    );
    assert.deepEqual(
      (await h.ok('list_projects')).map((p) => p.id),
      ['proj-1'],
    );
    assert.equal(await h.ok('get_workspace_path'), folder, 'the project is still the active one');
  } finally {
    await h.close();
  }
  const onDisk = JSON.parse(readFileSync(path.join(folders.appData, 'projects.json'), 'utf8'));
  assert.deepEqual(
    onDisk.map((p) => p.id),
    ['proj-1'],
  );
});

test('a project folder is removed only once the list without it is stored', async () => {
  const folders = tempHome();
  const h = new Harness(folders);
  const kept = await h.ok('create_project', { name: 'Kept' });
  const gone = await h.ok('create_project', { name: 'Gone' });
  await h.ok('open_project', { id: gone.id });
  assert.deepEqual(await h.call('delete_project', { id: gone.id }), { ok: null });
  assert.equal(existsSync(gone.path), false);
  assert.equal(await h.ok('get_workspace_path'), workspaceOf(folders.home));
  await h.close();
  const stored = JSON.parse(readFileSync(path.join(folders.appData, 'projects.json'), 'utf8'));
  assert.deepEqual(
    stored.map((p) => p.id),
    [kept.id],
  );
});

// A stored file that no longer reads, the check that sees it so, the save that would replace
// it, and the name under which it is kept.
const UNREADABLE = [
  {
    what: 'the agent configuration with a trailing comma',
    file: (f) => path.join(f.appData, 'agent-config.json'),
    text: '{"name": "Kavrel", "model": "anthropic/claude-sonnet-4-5", "api_key": "sk-ant-kept", "agent_id": "42",}',
    seen: async (h) => assert.deepEqual(await h.call('get_agent_config'), { ok: null }),
    save: (h) => h.call('save_agent_config', AGENT),
    aside: /^agent-config\.json\.unreadable-\d+$/,
  },
  {
    what: 'the settings file with a trailing comma',
    file: (f) => path.join(f.home, 'Orvane', 'config.json'),
    text: `${JSON.stringify({ ...SETTINGS, apiKey: 'sk-ant-kept' }).slice(0, -1)},}`,
    seen: async (h) => assert.match((await h.call('load_settings')).err, /^Failed to parse settings: /),
    save: (h) => h.call('save_settings', { settings: SETTINGS }),
    aside: /^config\.json\.unreadable-\d+$/,
  },
  {
    what: 'the settings file cut short',
    file: (f) => path.join(f.home, 'Orvane', 'config.json'),
    text: JSON.stringify({ ...SETTINGS, apiKey: 'sk-ant-kept' }).slice(0, 60),
    seen: async (h) => assert.match((await h.call('load_settings')).err, /^Failed to parse settings: /),
    save: (h) => h.call('save_settings', { settings: SETTINGS }),
    aside: /^config\.json\.unreadable-\d+$/,
  },
  {
    what: 'the wallet cut short',
    file: (f) => path.join(f.appData, 'wallet.json'),
    text: '{"address": "0x1111111111111111111111111111111111111111", "encrypted_private_key": "AAAA',
    seen: async (h) =>
      assert.match((await h.call('load_wallet', { password: 'p' })).err, /^Failed to parse wallet file: /),
    save: (h) => h.call('generate_wallet', { password: 'p' }),
    aside: /^wallet\.json\.bak-\d+$/,
  },
];

test('a stored file that cannot be read is set aside before a save replaces it', async (t) => {
  for (const row of UNREADABLE) {
    await t.test(row.what, async () => {
      const folders = tempHome();
      const file = row.file(folders);
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, row.text, { mode: 0o600 });
      const h = new Harness(folders);
      try {
        await row.seen(h);
        assert.ok('ok' in (await row.save(h)), 'the save goes on');
      } finally {
        await h.close();
      }
      const aside = readdirSync(path.dirname(file)).filter((n) => row.aside.test(n));
      assert.equal(aside.length, 1, `kept aside: ${readdirSync(path.dirname(file))}`);
      assert.equal(readFileSync(path.join(path.dirname(file), aside[0]), 'utf8'), row.text);
      assert.notEqual(readFileSync(file, 'utf8'), row.text, 'the save wrote the new content');
    });
  }
});

test('an agent configuration that reads is neither set aside nor changed at start', async () => {
  const folders = tempHome();
  const file = path.join(folders.appData, 'agent-config.json');
  mkdirSync(folders.appData, { recursive: true });
  const text = JSON.stringify({ name: 'K', model: 'm', api_key: 'sk', agent_id: '7' });
  writeFileSync(file, text, { mode: 0o600 });
  const h = new Harness(folders);
  assert.deepEqual(await h.ok('get_agent_config'), { name: 'K', model: 'm', api_key: 'sk', agent_id: '7' });
  await h.close();
  assert.equal(readFileSync(file, 'utf8'), text);
  assert.deepEqual(
    readdirSync(folders.appData).filter((n) => n.includes('.unreadable-')),
    [],
  );
});

test('a listing skips an entry that vanishes while the folder is read', { timeout: 120000 }, async () => {
  const h = new Harness();
  const names = ['a.txt', 'b.txt', 'c.txt', 'd.txt'];
  for (const name of names) await h.ok('write_workspace_file', { path: `busy/${name}`, content: name });
  const busy = path.join(workspaceOf(h.home), 'busy');
  // As an editor's probe file does: created and deleted again and again beside the user's files.
  const churn = spawn(
    process.execPath,
    [
      '-e',
      `const fs = require('node:fs');
       const probes = Array.from({ length: 8 }, (_, i) => process.argv[1] + '/.probe-' + i);
       for (;;) for (const p of probes) { try { fs.writeFileSync(p, ''); fs.unlinkSync(p); } catch {} }`,
      busy,
    ],
    { stdio: 'ignore' },
  );
  const failed = [];
  try {
    for (let round = 0; round < 40; round++) {
      const answers = await Promise.all(
        Array.from({ length: 500 }, () => h.call('list_workspace_files', { path: 'busy' })),
      );
      for (const answer of answers) {
        if ('err' in answer) failed.push(answer.err);
        else if (!names.every((n) => answer.ok.some((f) => f.name === n)))
          failed.push('a file of the user was missing');
      }
    }
  } finally {
    churn.kill('SIGKILL');
    await h.close();
  }
  assert.deepEqual(failed.slice(0, 3), [], `${failed.length} of 20000 listings failed`);
});

test('dead temporaries in workspace folders are cleared at start or by the next listing of their folder', async (t) => {
  const folders = tempHome();
  const ws = workspaceOf(folders.home);
  const dead = deadPid();
  const abandoned = [`.orvane-tmp-${dead}-1`, `.orvane-tmp-${dead}-22`];
  const running = `.orvane-tmp-${process.pid}-1`;
  const kept = [running, `.orvane-tmp-${dead}-1.bak`, `notes.tmp-${dead}-1`, 'keep.txt'];
  const folder = (rel) => path.join(ws, rel);
  for (const rel of ['', 'sub', 'sub/deeper']) put(folder(rel), [...abandoned, ...kept]);
  const left = (rel) =>
    readdirSync(folder(rel))
      .filter((n) => n !== 'sub' && n !== 'deeper')
      .sort();

  const h = new Harness(folders);
  t.after(() => h.close());
  await h.ok('list_projects');
  assert.deepEqual(left(''), [...kept].sort(), 'the workspace folder is tidied at start');
  const listed = await h.ok('list_workspace_files', { path: 'sub' });
  assert.deepEqual(
    listed.map((f) => f.name),
    ['deeper', ...kept.filter((n) => n !== running).sort()],
  );
  assert.deepEqual(left('sub'), [...kept].sort(), 'the listed folder is tidied');
  assert.deepEqual(left('sub/deeper'), [...abandoned, ...kept].sort(), 'a folder not listed yet is left as it is');
  await h.ok('list_workspace_files', { path: 'sub/deeper' });
  assert.deepEqual(left('sub/deeper'), [...kept].sort());
});
