// The windows of the tests stay on this machine: the web view reaches servers on loopback and
// nothing beyond, neither the page's web-font hosts nor a host its policy lets it call.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { test } from 'node:test';

import { descendants, startApp } from '../../support/webdriver.mjs';

// The interfaces a process sees (its network namespace's): 'self' for this one.
function interfacesOf(pid) {
  return readFileSync(`/proc/${pid}/net/dev`, 'utf8')
    .split('\n')
    .slice(2)
    .map((line) => line.split(':')[0].trim())
    .filter(Boolean);
}

// What the page gets when it asks for `url`: 'reached' or the error's text.
function pageFetch(app, url) {
  return app.driver.executeAsyncScript(
    `const [url, done] = arguments;
    fetch(url, { cache: 'no-store' }).then(() => done('reached'), (e) => done(String(e)));`,
    url,
  );
}

test('the window reaches loopback and nothing beyond this machine', { timeout: 90000 }, async (t) => {
  // Only loopback in this process's namespace, so nothing the page tries below can leave.
  assert.deepEqual(interfacesOf('self'), ['lo']);
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    response.end('here');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const app = await startApp();
  try {
    await t.test('the application and its web processes see only the loopback interface', () => {
      const pids = [app.pid, ...descendants(app.pid)];
      assert.ok(pids.length >= 3, `the application and its web processes: ${pids}`);
      for (const pid of pids) assert.deepEqual(interfacesOf(pid), ['lo'], `process ${pid}`);
    });

    await t.test('the page reaches a server on loopback', async () => {
      assert.equal(await pageFetch(app, `http://localhost:${server.address().port}/`), 'reached');
    });

    await t.test('the page cannot reach a host outside that its policy allows', async () => {
      assert.notEqual(await pageFetch(app, 'https://mainnet.base.org/'), 'reached');
    });

    await t.test('the page cannot load its web-font stylesheet', async () => {
      const outcome = await app.driver.executeAsyncScript(`const done = arguments[0];
        const link = document.querySelector('link[rel="stylesheet"][href^="https://fonts.googleapis.com/"]');
        if (!link) return done('the page links no web-font stylesheet');
        const again = document.createElement('link');
        again.rel = 'stylesheet';
        again.href = link.href + '&again=' + Date.now();
        again.onload = () => done('loaded');
        again.onerror = () => done('failed');
        document.head.appendChild(again);`);
      assert.equal(outcome, 'failed');
    });
  } finally {
    await app.stop();
    server.close();
  }
});
