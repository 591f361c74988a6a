// The data folder is one running copy's alone: a copy whose folder is taken from under it saves
// nothing into the folder made in its place, no copy runs without the folder's lock, and what
// the folder holds is closed to every other user.
import '../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { BUILD_DIR, Harness, tempHome } from '../support/harness.mjs';

const HEADLESS = path.join(BUILD_DIR, 'orvane-headless');
const WINDOW = path.join(BUILD_DIR, 'orvane-desktop');
const AGENT = { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-new', agentId: null };

const titles = async (h) => (await h.ok('list_conversations_cmd')).map((c) => c.title).sort();

test('a copy whose data folder was taken from under it saves nothing into the new one, and the next copy starts there', async (t) => {
  for (const [how, takeAway] of [
    ['removed', (dir) => rmSync(dir, { recursive: true })],
    ['renamed', (dir) => renameSync(dir, `${dir}-old`)],
  ]) {
    await t.test(how, async () => {
      const folders = tempHome();
      const first = new Harness(folders);
      const { id } = await first.ok('create_conversation_cmd', { title: 'from A' });
      takeAway(folders.appData);

      const second = new Harness(folders);
      await second.ok('create_conversation_cmd', { title: 'from B' });
      const gone = `The data folder ${folders.appData} was removed or replaced while Orvane was running; restart Orvane to save again`;
      for (const [cmd, args] of [
        ['create_conversation_cmd', { title: 'from A again' }],
        ['save_message_cmd', { conversationId: id, message: { id: 'm', role: 'user', content: 'A', timestamp: 1 } }],
        ['list_conversations_cmd', {}],
        ['save_agent_config', AGENT],
        ['create_project', { name: 'from A' }],
      ])
        assert.deepEqual(await first.call(cmd, args), { err: gone }, cmd);
      assert.deepEqual(await titles(second), ['from B']);
      assert.deepEqual(await second.ok('list_projects'), []);
      assert.equal(await second.ok('get_agent_config'), null);
      await Promise.all([first.close(), second.close()]);

      const next = new Harness(folders);
      assert.deepEqual(await titles(next), ['from B']);
      await next.close();
    });
  }
});

// Root, and the root of the user namespace these tests run in when a user starts them, opens
// every folder: the copy is started without the capabilities that let it.
const asUser = (program) =>
  process.getuid() === 0
    ? ['setpriv', ['--bounding-set=-dac_override,-dac_read_search', '--', program]]
    : [program, []];

test('a data folder that cannot be locked ends the start with one line and status 1, window or not', async () => {
  for (const [what, make, line] of [
    [
      'a file',
      (folders) => writeFileSync(folders.appData, 'not a folder'),
      (folders) => `Could not lock the data folder ${folders.appData}: Not a directory (os error 20)`,
    ],
    [
      'a folder that cannot be opened',
      (folders) => mkdirSync(folders.appData, { mode: 0o300 }),
      (folders) => `Could not lock the data folder ${folders.appData}: Permission denied (os error 13)`,
    ],
  ]) {
    for (const program of [HEADLESS, WINDOW]) {
      const folders = tempHome();
      make(folders);
      const env = { ...process.env, HOME: folders.home, XDG_DATA_HOME: folders.data };
      // No display: what the window says is about the data folder, before any window is tried.
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      const [command, args] = asUser(program);
      const started = spawnSync(command, args, {
        env,
        input: JSON.stringify({ id: 1, cmd: 'list_projects', args: {} }) + '\n',
        encoding: 'utf8',
        timeout: 30000,
      });
      // The temporary folders go when the tests end; an unreadable folder cannot.
      chmodSync(folders.appData, 0o700);
      const name = `${path.basename(program)} on ${what}`;
      assert.equal(started.stderr, `${line(folders)}\n`, name);
      assert.equal(started.status, 1, name);
      assert.equal(started.stdout, '', name);
    }
  }
});

// Every folder and file under `dir` with its permission bits, by its path inside it.
function modesUnder(dir) {
  const modes = {};
  for (const entry of readdirSync(dir, { recursive: true })) {
    modes[entry] = statSync(path.join(dir, entry)).mode & 0o777;
  }
  return modes;
}

test('the data folder and every folder and file in it are the user’s alone whatever the umask', async (t) => {
  for (const umask of ['022', '000']) {
    await t.test(`umask ${umask}`, async () => {
      const folders = tempHome();
      // A data home not made yet is made private too, as the base folder of our data.
      const data = path.join(folders.data, 'not-yet');
      const h = new Harness({
        ...folders,
        data,
        binary: '/bin/sh',
        args: ['-c', `umask ${umask}; exec "$0"`, HEADLESS],
      });
      const { id } = await h.ok('create_conversation_cmd', { title: 'Keys inside' });
      await h.ok('save_message_cmd', {
        conversationId: id,
        message: { id: 'm1', role: 'user', content: 'my key is sk-ant-secret', timestamp: 1 },
      });
      await h.ok('create_project', { name: 'Mine' });
      await h.ok('save_agent_config', AGENT);
      await h.ok('import_wallet', { privateKey: `0x${'11'.repeat(32)}`, password: 'correct horse battery' });
      await h.close();

      assert.equal(statSync(data).mode & 0o777, 0o700, 'the data home');
      assert.equal(statSync(h.appData).mode & 0o777, 0o700, 'the data folder');
      const modes = modesUnder(h.appData);
      const wanted = Object.fromEntries(
        Object.keys(modes).map((entry) => [entry, statSync(path.join(h.appData, entry)).isDirectory() ? 0o700 : 0o600]),
      );
      assert.deepEqual(modes, wanted);
      assert.deepEqual(Object.keys(modes).sort(), [
        'agent-config.json',
        'conversations',
        `conversations/${id}.json`,
        'projects.json',
        'wallet.json',
      ]);
    });
  }
});

test('folders of the data folder that an earlier start left open to others are closed at the next start', async () => {
  const folders = tempHome();
  for (const dir of ['', 'conversations', 'webview/deeper']) {
    mkdirSync(path.join(folders.appData, dir), { recursive: true });
    chmodSync(path.join(folders.appData, dir), 0o755);
  }
  chmodSync(path.join(folders.appData, 'webview'), 0o755);
  const h = new Harness(folders);
  await h.ok('list_conversations_cmd');
  assert.deepEqual(modesUnder(folders.appData), {
    conversations: 0o700,
    webview: 0o700,
    'webview/deeper': 0o700,
  });
  assert.equal(statSync(folders.appData).mode & 0o777, 0o700);
  await h.close();
});
