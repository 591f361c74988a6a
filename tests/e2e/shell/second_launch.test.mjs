// Launching the application again while its window is open or still opening, on the same data
// folder: the running window stays the only one, and it goes on answering; the later launch
// ends with 0 having handed it the focus, and never hands it to another program.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { lstatSync, mkdirSync, symlinkSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { tempHome } from '../../support/harness.mjs';
import { BUILD_DIR, alive, startApp, startXvfb, waitFor } from '../../support/webdriver.mjs';

// The display's window tree. A window that goes while it is walked fails the walk, as the
// application's short-lived windows do while it starts: it is walked again.
function windowTree(display) {
  for (let tries = 1; ; tries += 1) {
    try {
      return execFileSync('xwininfo', ['-display', display, '-root', '-tree'], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
    } catch (error) {
      if (tries === 20) throw error;
    }
  }
}

// The windows of the display that show the title and are mapped.
function shownWindows(display, title) {
  const tree = windowTree(display);
  const ids = tree
    .split('\n')
    .filter((line) => line.includes(`"${title}"`))
    .map((line) => line.trim().split(/\s+/)[0]);
  return ids.filter((id) => {
    try {
      return execFileSync('xwininfo', ['-display', display, '-id', id], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      }).includes('IsViewable');
    } catch {
      // Gone since the tree was listed: not shown.
      return false;
    }
  }).length;
}

// The application started on the display and folders as a launcher starts it, with what it
// writes gathered and its end awaited.
function launch(display, folders) {
  const root = folders.root ?? path.dirname(folders.home);
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: folders.home,
    XDG_DATA_HOME: folders.data,
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
  };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(path.join(BUILD_DIR, 'orvane-desktop'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const launched = { child, output: '', ended: false };
  child.stdout.on('data', (d) => {
    launched.output += d;
  });
  child.stderr.on('data', (d) => {
    launched.output += d;
  });
  launched.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => {
      launched.ended = true;
      resolve({ code, signal });
    }),
  );
  return launched;
}

// Whichever comes first: the later launch ends (how it ended), or a second window shows.
async function laterLaunchOutcome(display, later) {
  return Promise.race([
    later.exited,
    waitFor(() => later.ended || shownWindows(display, 'Orvane') > 1, {
      timeout: 60000,
      what: 'the later launch to end or open a window',
    }).then(() => (later.ended ? later.exited : 'the later launch opened a window of its own')),
  ]);
}

test(
  'a second launch on the same data folder leaves one window and the first keeps working',
  { timeout: 120000 },
  async () => {
    const app = await startApp();
    let second;
    try {
      const display = app.xvfb.display;
      assert.equal(shownWindows(display, 'Orvane'), 1);
      second = launch(display, app);
      const outcome = await laterLaunchOutcome(display, second);
      assert.deepEqual(outcome, { code: 0, signal: null }, second.output);
      assert.equal(second.output, '');
      assert.equal(shownWindows(display, 'Orvane'), 1);

      const answer = await app.invoke('get_workspace_path');
      assert.deepEqual(answer, { ok: path.join(app.home, '.orvane', 'workspace') });
      const { status } = await app.closeWindow();
      assert.equal(status, 0);
    } finally {
      if (second && alive(second.child.pid)) second.child.kill('SIGKILL');
      await app.stop();
    }
  },
);

test(
  'two launches 0 or 50 ms apart, as a double click makes them, open one window and the later ends with 0',
  { timeout: 240000 },
  async (t) => {
    const xvfb = await startXvfb();
    t.after(() => xvfb.stop());
    for (const apart of [0, 50]) {
      await t.test(`${apart} ms apart`, async () => {
        const folders = tempHome();
        const launches = [];
        try {
          launches.push(launch(xvfb.display, folders));
          if (apart) await sleep(apart);
          launches.push(launch(xvfb.display, folders));
          // Either may take the data folder first; the other is the later one.
          const later = await waitFor(
            () => launches.find((l) => l.ended) ?? (shownWindows(xvfb.display, 'Orvane') > 1 && 'two windows'),
            { timeout: 60000, what: 'a launch to end or a second window' },
          );
          assert.notEqual(later, 'two windows');
          assert.deepEqual(await later.exited, { code: 0, signal: null }, later.output);
          assert.equal(later.output, '');
          const running = launches.find((l) => l !== later);
          await waitFor(() => running.ended || shownWindows(xvfb.display, 'Orvane') === 1, {
            timeout: 60000,
            what: 'the window of the launch that runs',
          });
          assert.equal(running.ended, false, running.output);
          assert.equal(shownWindows(xvfb.display, 'Orvane'), 1);
        } finally {
          for (const l of launches) if (alive(l.child.pid)) l.child.kill('SIGKILL');
          await Promise.all(launches.map((l) => l.exited));
        }
      });
    }
  },
);

test(
  'a link at window.socket to another program is replaced by the window’s own socket, closed to others whatever the umask',
  { timeout: 120000 },
  async () => {
    const folders = tempHome();
    mkdirSync(folders.appData, { recursive: true });
    let reached = 0;
    const other = net.createServer((peer) => {
      reached += 1;
      peer.destroy();
    });
    const otherSocket = path.join(folders.root, 'other-program.socket');
    await new Promise((resolve) => other.listen(otherSocket, resolve));
    const socket = path.join(folders.appData, 'window.socket');
    symlinkSync(otherSocket, socket);
    // The window inherits the widest umask there is.
    const umask = process.umask(0);
    let app;
    let second;
    try {
      app = await startApp(folders);
      process.umask(umask);
      const made = lstatSync(socket);
      assert.equal(made.isSocket(), true);
      assert.equal(made.mode & 0o777, 0o600);

      second = launch(app.xvfb.display, folders);
      assert.deepEqual(await laterLaunchOutcome(app.xvfb.display, second), { code: 0, signal: null }, second.output);
      assert.equal(second.output, '');
      assert.equal(reached, 0);
      assert.equal(shownWindows(app.xvfb.display, 'Orvane'), 1);
    } finally {
      process.umask(umask);
      if (second && alive(second.child.pid)) second.child.kill('SIGKILL');
      await app?.stop();
      other.close();
    }
  },
);
