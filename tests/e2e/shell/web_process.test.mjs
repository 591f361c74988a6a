// The page's web process dying under the window (a crash in its compositor, the system
// killing it): the window loads the page again and says so, and a close still ends the app.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { commandLine, startApp, waitFor } from '../../support/webdriver.mjs';

test(
  'the window loads its page again after its web process died, and a close still ends the application',
  { timeout: 90000 },
  async () => {
    const app = await startApp({ reattachable: true });
    try {
      const webProcesses = () => app.children().filter((pid) => commandLine(pid).includes('WebKitWebProcess'));
      const [crashed] = webProcesses();
      assert.ok(crashed, 'no web process under the window');
      process.kill(crashed, 'SIGKILL');
      await waitFor(() => webProcesses().some((pid) => pid !== crashed), { what: 'a new web process' });

      // The automation session ended with the page it drove; a new one drives the reloaded page.
      await app.reattach();
      await app.waitForPage();
      await app.waitForText('The page stopped unexpectedly and was reloaded');
      assert.deepEqual(await app.invoke('get_workspace_path'), { ok: path.join(app.home, '.orvane', 'workspace') });
      assert.equal(
        await app.driver.executeScript('return location.search;'),
        '',
        'the marker stays out of the address',
      );

      const { status, stderr } = await app.closeWindow();
      assert.equal(status, 0);
      assert.match(stderr, /^Failed to stop Gateway on quit: Gateway is not running$/m);
    } finally {
      await app.stop();
    }
  },
);
