// Launching the application again and again in the real window: the workspace opens the empty
// conversation it already has instead of adding another "New Conversation" each time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setUpFolders, startApp, waitFor } from '../../support/webdriver.mjs';

async function launch(folders) {
  const app = await startApp(folders);
  try {
    await app.waitForPath('/workspace');
    // The wallet prompt is left unanswered: the conversation does not wait for the agent.
    const active = await waitFor(async () => (await app.invoke('get_active_conversation')).ok, {
      what: 'the workspace to open a conversation',
    });
    const list = (await app.invoke('list_conversations_cmd')).ok;
    const { status } = await app.closeWindow();
    assert.equal(status, 0);
    return { active, list };
  } finally {
    await app.stop();
  }
}

test('each launch opens the same empty conversation instead of adding another', { timeout: 180000 }, async () => {
  const folders = await setUpFolders();
  const first = await launch(folders);
  assert.equal(first.list.length, 1);
  for (let run = 2; run <= 3; run++) {
    const again = await launch(folders);
    assert.equal(again.active, first.active, `launch ${run} opened another conversation`);
    assert.deepEqual(
      again.list.map((c) => c.id),
      [first.active],
      `launch ${run} added a conversation`,
    );
  }
});
