// Saves as a user with ordinary things on disk sees them: files they named themselves beside
// ours, stored files linked into a dotfiles folder, long names, special files, a home folder
// whose name is not UTF-8, folders listed while they are written, and saves cut by kill -9.
import '../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  lstatSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { BUILD_DIR, Harness, tempHome } from '../support/harness.mjs';

const SETTINGS = {
  provider: 'anthropic',
  apiKey: 'sk-ant-new',
  model: 'claude-sonnet-4-5',
  agentName: 'Kavrel',
  workspacePath: '~/w',
  mcpServers: [],
  theme: 'dark',
  onchainEnabled: false,
};
const AGENT = { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-new' };
const message = (content) => ({ id: 'm1', role: 'user', content, timestamp: 7 });

// An id that no process has now: a child that has exited and been reaped.
const deadPid = () => spawnSync('true').pid;
const workspaceOf = (home) => path.join(home, '.orvane', 'workspace');
const put = (dir, names, content = 'mine') => {
  mkdirSync(dir, { recursive: true });
  for (const name of names) writeFileSync(path.join(dir, name), content);
};

// A copy of the back end with no gateway beside it or on its search path, so that a gateway
// start writes its configuration file and then fails to find the program.
function withoutGateway(folders) {
  const appDir = path.join(folders.root, 'app');
  mkdirSync(appDir, { recursive: true });
  const binary = path.join(appDir, 'orvane-headless');
  copyFileSync(path.join(BUILD_DIR, 'orvane-headless'), binary);
  chmodSync(binary, 0o755);
  return binary;
}

// A harness whose home folder is `h` 0xE9 `me` below the test's root, a name that is not UTF-8.
function inLatin1Home(folders) {
  const home = Buffer.concat([Buffer.from(`${folders.root}/h`), Buffer.from([0xe9]), Buffer.from('me')]);
  mkdirSync(home);
  const binary = withoutGateway(folders);
  const h = new Harness({
    ...folders,
    binary: '/bin/sh',
    args: ['-c', 'HOME="$(printf "%s/h\\351me" "$ORVANE_TEST_ROOT")" exec "$0"', binary],
    env: { ORVANE_TEST_ROOT: folders.root, PATH: '/usr/bin:/bin' },
  });
  return { home, h };
}

const NOT_UTF8 = /^Path is not valid UTF-8: .*h\uFFFDme/;

// Beside the harness's own folders the root holds the real home only: nothing was made under
// the home's shown name.
function assertNoSecondTree(folders, home) {
  const names = readdirSync(folders.root, { encoding: 'buffer' })
    .map((n) => n.toString('hex'))
    .sort();
  const expected = ['app', 'data', 'home'].map((n) => Buffer.from(n).toString('hex'));
  assert.deepEqual(names, [...expected, home.subarray(folders.root.length + 1).toString('hex')].sort());
}

async function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer: ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// The stored file as a link into a dotfiles folder: the save must land in the target, the link stay.
async function savesThroughLink({ folders, file, before = '{}', harness, save }) {
  const dotfiles = path.join(folders.root, 'dotfiles');
  mkdirSync(dotfiles, { recursive: true });
  const target = path.join(dotfiles, path.basename(file));
  writeFileSync(target, before, { mode: 0o600 });
  mkdirSync(path.dirname(file), { recursive: true });
  symlinkSync(target, file);
  const h = harness ?? new Harness(folders);
  try {
    await save(h);
  } finally {
    await h.close();
  }
  assert.ok(lstatSync(file).isSymbolicLink(), `${file} is still a link`);
  assert.equal(readlinkSync(file), target);
  assert.notEqual(readFileSync(target, 'utf8'), before, `the save reached ${target}`);
  assert.deepEqual(
    readdirSync(dotfiles).filter((n) => n !== path.basename(file)),
    [],
    'nothing else left beside the target',
  );
}

const SEEN = [
  {
    name: 'keeps files of the user whose names look like temporaries when another file is written beside them',
    async run() {
      const folders = tempHome();
      const ws = workspaceOf(folders.home);
      const mine = [
        'report.tmp-2024-05',
        'backup.tmp-20240501-1',
        'thesis.tmp-31999-7',
        `notes.txt.tmp-${deadPid()}-1`,
      ];
      put(ws, mine);
      const h = new Harness(folders);
      assert.deepEqual(await h.call('write_workspace_file', { path: 'other.txt', content: 'o' }), { ok: null });
      await h.close();
      assert.deepEqual(readdirSync(ws).sort(), [...mine, 'other.txt'].sort());
      for (const name of mine) assert.equal(readFileSync(path.join(ws, name), 'utf8'), 'mine');
    },
  },
  {
    name: 'saves every stored file through its link to the target and keeps the link',
    async run(t) {
      await t.test('the settings file', () => {
        const folders = tempHome();
        return savesThroughLink({
          folders,
          file: path.join(folders.home, 'Orvane', 'config.json'),
          before: JSON.stringify({ ...SETTINGS, theme: 'light' }),
          save: async (h) => assert.deepEqual(await h.call('save_settings', { settings: SETTINGS }), { ok: null }),
        });
      });
      await t.test('the agent configuration', () => {
        const folders = tempHome();
        return savesThroughLink({
          folders,
          file: path.join(folders.appData, 'agent-config.json'),
          before: JSON.stringify({ name: 'Before', model: 'm', api_key: 'sk', agent_id: null }),
          save: async (h) => assert.deepEqual(await h.call('save_agent_config', AGENT), { ok: null }),
        });
      });
      await t.test('the project list', () => {
        const folders = tempHome();
        return savesThroughLink({
          folders,
          file: path.join(folders.appData, 'projects.json'),
          before: '[]',
          save: async (h) => assert.ok('ok' in (await h.call('create_project', { name: 'Linked' }))),
        });
      });
      await t.test('the wallet', () => {
        const folders = tempHome();
        return savesThroughLink({
          folders,
          file: path.join(folders.appData, 'wallet.json'),
          save: async (h) => assert.ok('ok' in (await h.call('generate_wallet', { password: 'correct horse' }))),
        });
      });
      await t.test('a conversation file', async () => {
        const folders = tempHome();
        const h = new Harness(folders);
        const { id } = await h.ok('create_conversation_cmd', { title: 'Before' });
        const file = path.join(folders.appData, 'conversations', `${id}.json`);
        const before = readFileSync(file, 'utf8');
        rmSync(file);
        return savesThroughLink({
          folders,
          file,
          before,
          harness: h,
          save: async () =>
            assert.deepEqual(await h.call('rename_conversation_cmd', { id, title: 'After' }), { ok: null }),
        });
      });
      await t.test('the gateway configuration', () => {
        const folders = tempHome();
        mkdirSync(folders.appData, { recursive: true });
        writeFileSync(
          path.join(folders.appData, 'agent-config.json'),
          JSON.stringify({ ...AGENT, api_key: 'sk', agent_id: null }),
        );
        const h = new Harness({ ...folders, binary: withoutGateway(folders), env: { PATH: '/usr/bin:/bin' } });
        return savesThroughLink({
          folders,
          file: path.join(workspaceOf(folders.home), '.viruzuvi', 'config.json5'),
          harness: h,
          save: async () => assert.ok('err' in (await h.call('start_sidecar')), 'no gateway program to start'),
        });
      });
    },
  },
  {
    name: 'writes, rewrites and drops in names of up to 255 bytes',
    async run() {
      const folders = tempHome();
      const ws = workspaceOf(folders.home);
      const names = [244, 250, 255].map((bytes) => `${'n'.repeat(bytes - 6)}é.txt`);
      const old = `${'o'.repeat(250)}.txt`;
      put(ws, [old], 'read fine');
      const source = path.join(folders.root, 'drop');
      const dropped = `${'d'.repeat(246)}.txt`;
      put(source, [dropped], 'dropped');
      const h = new Harness(folders);
      for (const name of [...names, old]) {
        assert.equal(Buffer.byteLength(name) <= 255, true);
        for (const content of ['first', 'second']) {
          assert.deepEqual(
            await h.call('write_workspace_file', { path: name, content }),
            { ok: null },
            `${Buffer.byteLength(name)} bytes`,
          );
          assert.deepEqual(await h.call('read_workspace_file', { path: name }), { ok: content });
        }
      }
      assert.deepEqual(
        await h.call('process_dropped_file', { filePath: path.join(source, dropped), workspacePath: ws }),
        { ok: path.join(ws, dropped) },
      );
      await h.close();
      assert.equal(readFileSync(path.join(ws, dropped), 'utf8'), 'dropped');
      assert.deepEqual(readdirSync(ws).sort(), [...names, old, dropped].sort());
    },
  },
  {
    name: 'lists only the written names while files in the folder are being written',
    async run() {
      const h = new Harness();
      const names = ['a.txt', 'b.txt', 'c.txt', 'd.txt'];
      for (const name of names) await h.ok('write_workspace_file', { path: `w/${name}`, content: name });
      const writes = [];
      const listings = [];
      for (let round = 1; round <= 150; round++) {
        for (const name of names)
          writes.push(h.call('write_workspace_file', { path: `w/${name}`, content: 'x'.repeat(round * 64) }));
        listings.push(h.call('list_workspace_files', { path: 'w' }));
      }
      const answers = await Promise.all(listings);
      assert.deepEqual(
        (await Promise.all(writes)).filter((a) => 'err' in a),
        [],
      );
      await h.close();
      const seen = answers.map((a) => ('err' in a ? a.err : a.ok.map((f) => f.name).join(' ')));
      const odd = seen.filter((s) => s !== names.join(' '));
      assert.equal(odd.length, 0, `${odd.length} of ${seen.length} listings showed something else, as: ${odd[0]}`);
    },
  },
  {
    name: 'clears our own dead temporaries out of our folders at start and leaves everything else',
    async run() {
      const folders = tempHome();
      const dead = deadPid();
      const project = path.join(folders.root, 'project');
      const ws = workspaceOf(folders.home);
      const ours = [
        folders.appData,
        path.join(folders.appData, 'conversations'),
        path.join(folders.home, 'Orvane'),
        path.join(ws, '.viruzuvi'),
        path.join(ws, '.orvane'),
        path.join(project, '.viruzuvi'),
        path.join(project, '.orvane'),
      ];
      const kept = [
        `.orvane-tmp-${process.pid}-1`,
        `config.json.tmp-${dead}-1`,
        `.orvane-tmp-${dead}-1.bak`,
        `.orvane-tmp-${dead}-x`,
        `.orvane-tmp-0${dead}-1`,
        `orvane-tmp-${dead}-1`,
      ];
      for (const dir of ours) put(dir, [`.orvane-tmp-${dead}-1`, `.orvane-tmp-${dead}-22`, ...kept], 'sk-ant-secret');
      writeFileSync(
        path.join(folders.appData, 'projects.json'),
        JSON.stringify([{ id: 'proj-1', name: 'P', path: project, created: 1, last_opened: 1 }]),
      );
      const h = new Harness(folders);
      assert.equal((await h.ok('list_projects')).length, 1);
      await h.close();
      for (const dir of ours) {
        const left = readdirSync(dir)
          .filter((n) => !['projects.json', 'conversations'].includes(n))
          .sort();
        assert.deepEqual(left, [...kept].sort(), dir);
      }
    },
  },
  {
    name: 'uses the real bytes of a home folder that is not UTF-8 and makes no second tree',
    async run() {
      const folders = tempHome();
      const { home, h } = inLatin1Home(folders);
      await h.ok('save_agent_config', AGENT);
      assert.match((await h.call('create_project', { name: 'P' })).err ?? 'created', NOT_UTF8);
      assert.match((await h.call('start_sidecar')).err ?? 'started', NOT_UTF8);
      assert.deepEqual(await h.call('write_workspace_file', { path: 'a.txt', content: 'real' }), { ok: null });
      await h.close();
      assert.equal(readFileSync(Buffer.concat([home, Buffer.from('/.orvane/workspace/a.txt')]), 'utf8'), 'real');
      assertNoSecondTree(folders, home);
    },
  },
  {
    name: 'restarts the gateway with the settings in no folder but the real home when its name is not UTF-8',
    async run() {
      const cases = [
        ['without a settings file, whose workspace is shown below the home folder', null],
        ['with a saved workspace below "~"', SETTINGS],
      ];
      for (const [what, settings] of cases) {
        const folders = tempHome();
        const { home, h } = inLatin1Home(folders);
        if (settings) await h.ok('save_settings', { settings });
        assert.match((await h.call('update_gateway_config_with_settings')).err ?? 'restarted', NOT_UTF8, what);
        await h.close();
        assertNoSecondTree(folders, home);
      }
    },
  },
  {
    name: 'names the real cause when a FIFO or a device stands where a file is saved',
    async run() {
      const folders = tempHome();
      const ws = workspaceOf(folders.home);
      mkdirSync(ws, { recursive: true });
      execFileSync('mkfifo', [path.join(ws, 'pipe')]);
      const source = path.join(folders.root, 'src');
      put(source, ['pipe']);
      mkdirSync(folders.appData, { recursive: true });
      symlinkSync('/dev/zero', path.join(folders.appData, 'agent-config.json'));
      const h = new Harness(folders);
      assert.deepEqual(await h.call('write_workspace_file', { path: 'pipe', content: 'x' }), {
        err: 'Failed to write file: not a regular file',
      });
      assert.deepEqual(await h.call('save_agent_config', AGENT), { err: 'Failed to write config: not a regular file' });
      assert.deepEqual(
        await h.call('process_dropped_file', { filePath: path.join(source, 'pipe'), workspacePath: ws }),
        { err: 'Failed to copy file: not a regular file' },
      );
      await h.close();
      assert.ok(lstatSync(path.join(ws, 'pipe')).isFIFO());
      assert.equal(readlinkSync(path.join(folders.appData, 'agent-config.json')), '/dev/zero');
    },
  },
  {
    name: "answers a call line it cannot read whole under the call's own id",
    async run() {
      const h = new Harness();
      const lines = {
        'a byte that is not UTF-8': (id) =>
          Buffer.concat([
            Buffer.from(`{"id": ${id}, "cmd": "create_project", "args": {"name": "`),
            Buffer.from([0xff]),
            Buffer.from('"}}'),
          ]),
        'a lone surrogate escape': (id) => `{"id":${id},"cmd":"create_project","args":{"name":"\\udcff"}}`,
      };
      for (const [what, lineFor] of Object.entries(lines)) {
        const answer = await within(h.callRaw(lineFor), 5000, what);
        assert.ok('err' in answer, what);
      }
      assert.deepEqual(await h.ok('list_projects'), []);
      await h.close();
    },
  },
];

test('saves as a user sees them', async (t) => {
  for (const row of SEEN) await t.test(row.name, (sub) => row.run(sub));
});

// Anything a cut save could leave: our temporaries, and the earlier forms of temporary names.
const stray = (name) => name.startsWith('.orvane-tmp-') || /\.tmp-\d+-\d+$/.test(name) || name.includes('.unreadable-');

function strayFiles(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (stray(entry.name)) found.push(full);
    if (entry.isDirectory()) found.push(...strayFiles(full));
  }
  return found;
}

test(
  'after kill -9 during saves no stray file is in our folders after the next start, nor anywhere after one more write',
  { timeout: 60000 },
  async () => {
    const folders = tempHome();
    const ours = [folders.appData, path.join(folders.appData, 'conversations'), path.join(folders.home, 'Orvane')];
    const started = async (round) => {
      const h = new Harness(folders);
      await h.ok('list_projects');
      for (const dir of ours) if (existsSync(dir)) assert.deepEqual(strayFiles(dir), [], `${dir} at start ${round}`);
      return h;
    };
    const first = await started(0);
    const { id } = await first.ok('create_conversation_cmd', {});
    await first.close();
    for (let round = 1; round <= 16; round++) {
      const h = await started(round);
      const saves = [];
      for (let i = 0; i < 12; i++) {
        saves.push(
          h.call('save_settings', { settings: { ...SETTINGS, agentName: `${i}`.repeat(100000) } }),
          h.call('save_agent_config', { ...AGENT, name: `${i}`.repeat(100000) }),
          h.call('create_project', { name: `p${round}-${i}` }),
          h.call('save_message_cmd', { conversationId: id, message: message('m'.repeat(20000)) }),
          h.call('write_workspace_file', { path: `w/f${i % 3}.txt`, content: 'x'.repeat(200000) }),
        );
      }
      // Killed while the others are being written.
      await Promise.race(saves);
      await sleep(round % 4);
      await h.kill();
    }
    const h = await started('after the last kill');
    assert.ok('ok' in (await h.call('load_conversation_cmd', { id })), 'the conversation file is whole');
    await h.ok('write_workspace_file', { path: 'w/f0.txt', content: 'last' });
    await h.close();
    assert.deepEqual(strayFiles(folders.root), []);
  },
);
