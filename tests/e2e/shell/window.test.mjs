// The real application window under WebDriver: the stored page with its policy, the command
// bridge, the permission rule, the folder picker and the close road.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { tempHome } from '../../support/harness.mjs';
import { BUILD_DIR, pngStats, startApp } from '../../support/webdriver.mjs';

test('the window shows the stored page, answers its commands and closes cleanly', { timeout: 60000 }, async (t) => {
  const app = await startApp();
  try {
    await t.test("the page opens at the root of the shell's own address scheme", async () => {
      // The real page's router may already have moved on from "/" (to "/setup").
      assert.match(await app.driver.getCurrentUrl(), /^orvane:\/\/localhost\//);
      const rect = await app.driver.manage().window().getRect();
      assert.deepEqual([rect.width, rect.height], [1280, 800]);
    });

    await t.test('a command called through the bridge answers its result', async () => {
      const answer = await app.invoke('get_workspace_path');
      assert.deepEqual(answer, { ok: path.join(app.home, '.orvane', 'workspace') });
    });

    await t.test('shell plug-in commands are refused and unknown commands are not found', async () => {
      assert.deepEqual(await app.invoke('plugin:shell|open', { path: 'https://example.com' }), {
        err: 'Command plugin:shell|open not allowed by ACL',
      });
      assert.deepEqual(await app.invoke('plugin:event|listen', { event: 'chat-stream' }), {
        err: 'Command plugin:event|listen not allowed by ACL',
      });
      assert.deepEqual(await app.invoke('no_such_command'), { err: 'Command no_such_command not found' });
    });

    await t.test('every call settles, its texts and a large answer arriving whole', async () => {
      for (const [cmd, err] of [
        ['plugin:ü "q"\\\n|x', 'Command plugin:ü "q"\\\n|x not allowed by ACL'],
        ['no_such_ü "q"', 'Command no_such_ü "q" not found'],
        [
          'get_file_content',
          'invalid args `path` for command `get_file_content`: command get_file_content missing required key path',
        ],
      ]) {
        assert.deepEqual(await app.invoke(cmd), { err }, cmd);
      }
      // Arguments that cannot be written as JSON, and a post that is no call, still settle.
      const settled = await app.driver.executeAsyncScript(`const done = arguments[0];
        const post = (body) => fetch('orvane://localhost/__orvane/call', { method: 'POST', body }).then((r) => r.json());
        Promise.all([
          window.__orvane.invoke('get_model', { n: 1n }).then(() => 'resolved', (e) => typeof e),
          post('not a call'),
        ]).then(done, (e) => done(String(e)));`);
      assert.deepEqual(settled, ['string', { err: 'Malformed command call: expected {cmd, args}' }]);
      // Some 3.5 MB of text with quotes, backslashes and characters beyond ASCII, the page
      // building the same text to compare it with.
      const lines = (count) => Array.from({ length: count }, (_, i) => `${i} ünïcödé "q" \\ line\n`).join('');
      const file = path.join(app.home, 'large.txt');
      writeFileSync(file, lines(120000));
      const whole = await app.driver.executeAsyncScript(
        `const [file, done] = arguments;
         const lines = ${lines.toString()};
         window.__orvane.invoke('get_file_content', { path: file }).then(
           (text) => done({ length: text.length, same: text === lines(120000) }), (err) => done({ err }));`,
        file,
      );
      assert.deepEqual(whole, { length: lines(120000).length, same: true });
    });

    await t.test('a page of another origin in the window is refused the bridge', async () => {
      await app.driver.get('about:blank');
      assert.deepEqual(await app.invoke('get_workspace_path'), { err: 'Command bridge not available to this page' });
      await app.driver.get('orvane://localhost/');
      await app.waitForPage();
      assert.ok('ok' in (await app.invoke('get_workspace_path')));
    });

    await t.test('the page runs under its policy: an inline script is refused', async () => {
      const outcome = await app.driver.executeAsyncScript(`const done = arguments[0];
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true';
        document.head.appendChild(script);
        setTimeout(() => done({ ran: window.__inlineRan === true, violations }), 200);`);
      assert.equal(outcome.ran, false);
      assert.ok(
        outcome.violations.some((v) => v.startsWith('script-src')),
        JSON.stringify(outcome),
      );
    });

    await t.test('the window is drawn', async () => {
      const stats = pngStats(await app.screenshot('shell-window'));
      assert.ok(stats.colours > 2 && stats.otherPixels > 500, `blank screenshot: ${JSON.stringify(stats)}`);
    });

    await t.test('the open folder picker leaves the page answering', async () => {
      await app.driver.executeScript(`window.__picked = 'pending';
        window.__orvane.invoke('pick_workspace_folder', {}).then(
          (ok) => { window.__picked = { ok }; }, (err) => { window.__picked = { err }; });`);
      const answer = await app.invoke('get_workspace_path');
      assert.ok('ok' in answer);
      assert.equal(await app.driver.executeScript('return window.__picked;'), 'pending');
    });

    await t.test('closing the window stops the gateway road and ends the process with status 0', async () => {
      const { status, stderr } = await app.closeWindow();
      assert.equal(status, 0);
      assert.match(stderr, /^Failed to stop Gateway on quit: Gateway is not running$/m);
      assert.equal(stderr.match(/Failed to stop Gateway on quit/g).length, 1);
    });
  } finally {
    await app.stop();
  }
});

test('without a display the application ends with status 101 and one line', { timeout: 30000 }, async () => {
  const { home, data } = tempHome();
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: data };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(path.join(BUILD_DIR, 'orvane-desktop'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const status = await new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  assert.equal(status, 101);
  assert.equal(stderr.trim().split('\n').length, 1, stderr);
  assert.match(stderr, /display/);
});
