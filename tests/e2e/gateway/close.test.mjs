// The real window: the gateway starts a second after start-up and stops when the window closes
// or the application is told to end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { GATEWAY_PART, alive, missingPart, tempHome } from '../../support/harness.mjs';
import { startApp, waitFor } from '../../support/webdriver.mjs';

const skip = missingPart([GATEWAY_PART]);

// Folders with an agent configuration, so that the auto-start starts the gateway.
function configuredFolders() {
  const folders = tempHome();
  mkdirSync(folders.appData, { recursive: true });
  writeFileSync(
    path.join(folders.appData, 'agent-config.json'),
    JSON.stringify({ name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-test', agent_id: null }),
  );
  return folders;
}

test('closing the window stops the gateway the auto-start started', { skip, timeout: 90000 }, async () => {
  const app = await startApp(configuredFolders());
  try {
    const deadline = Date.now() + 40000;
    while (!app.stdout.includes('ViruZuvi Gateway started successfully\n') && Date.now() < deadline) await sleep(100);
    assert.ok(
      app.stdout.includes('ViruZuvi Gateway started successfully\n'),
      `stdout: ${app.stdout}\nstderr: ${app.stderr}`,
    );
    const { ok: status } = await app.invoke('sidecar_status');
    assert.equal(status.running, true);
    assert.ok(alive(status.pid));

    const { status: exitStatus, stdout } = await app.closeWindow();
    assert.equal(exitStatus, 0);
    assert.ok(stdout.includes('ViruZuvi Gateway stopped cleanly\n'), stdout);
    assert.equal(alive(status.pid), false, 'the gateway outlived the window');
  } finally {
    await app.stop();
  }
});

test(
  'SIGTERM to the application takes the close road: the gateway is stopped and its line printed',
  { skip, timeout: 90000 },
  async () => {
    const app = await startApp(configuredFolders());
    try {
      await waitFor(() => app.stdout.includes('ViruZuvi Gateway started successfully\n'), {
        timeout: 40000,
        what: 'the auto-start line',
      });
      const { ok: status } = await app.invoke('sidecar_status');
      assert.ok(alive(status.pid));

      process.kill(app.pid, 'SIGTERM');
      await waitFor(() => app.status !== undefined, { timeout: 20000, what: 'the application to exit' });
      assert.equal(app.status, 0, app.stderr);
      assert.ok(
        app.stdout.includes('ViruZuvi Gateway stopped cleanly\n'),
        `stdout: ${app.stdout}\nstderr: ${app.stderr}`,
      );
      assert.equal(alive(status.pid), false, 'the gateway outlived the application');
    } finally {
      await app.stop();
    }
  },
);
