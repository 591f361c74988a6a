// Launching the application again while its window is open, on the same data folder: the
// running window stays the only one, and it goes on answering.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, alive, startApp, waitFor } from '../../support/webdriver.mjs';

// The windows of the display that show the title and are mapped.
function shownWindows(display, title) {
  const tree = execFileSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8' });
  const ids = tree
    .split('\n')
    .filter((line) => line.includes(`"${title}"`))
    .map((line) => line.trim().split(/\s+/)[0]);
  return ids.filter((id) =>
    execFileSync('xwininfo', ['-display', display, '-id', id], { encoding: 'utf8' }).includes('IsViewable'),
  ).length;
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
      const env = {
        ...process.env,
        DISPLAY: display,
        HOME: app.home,
        XDG_DATA_HOME: app.data,
        XDG_CACHE_HOME: path.join(app.root, 'cache'),
        XDG_CONFIG_HOME: path.join(app.root, 'config'),
      };
      delete env.WAYLAND_DISPLAY;
      second = spawn(path.join(BUILD_DIR, 'orvane-desktop'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let output = '';
      second.stdout.on('data', (d) => {
        output += d;
      });
      second.stderr.on('data', (d) => {
        output += d;
      });
      const exited = new Promise((resolve) => second.on('exit', (code, signal) => resolve({ code, signal })));
      // Whichever comes first: the second launch ends, or it opens a window of its own.
      let ended = false;
      const outcome = await Promise.race([
        exited.then((how) => {
          ended = true;
          return how;
        }),
        waitFor(() => ended || shownWindows(display, 'Orvane') > 1, {
          timeout: 60000,
          what: 'the second launch to end or open a window',
        }).then(() => 'the second launch opened a window of its own'),
      ]);
      assert.deepEqual(outcome, { code: 0, signal: null }, output);
      assert.equal(output, '');
      assert.equal(shownWindows(display, 'Orvane'), 1);

      const answer = await app.invoke('get_workspace_path');
      assert.deepEqual(answer, { ok: path.join(app.home, '.orvane', 'workspace') });
      const { status } = await app.closeWindow();
      assert.equal(status, 0);
    } finally {
      if (second && alive(second.pid)) second.kill('SIGKILL');
      await app.stop();
    }
  },
);
