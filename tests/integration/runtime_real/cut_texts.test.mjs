// Long texts the built runtime cuts by length, read by the real back end: a cut that lands in
// an emoji costs at most that emoji, never the answer.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { RUNTIME_PART, SOURCE_DIR, missingPart } from '../../support/harness.mjs';
import { agentHarness, until } from '../../support/agent_harness.mjs';
import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';

const SERVER = path.join(SOURCE_DIR, 'tests', 'support', 'long_text_mcp_server.mjs');
const skip = missingPart([RUNTIME_PART]);

async function addServer(h, name, args) {
  assert.deepEqual(
    await h.call('add_mcp_server', {
      name,
      description: 'Long texts',
      command: process.execPath,
      args: [SERVER, ...args],
      enabled: true,
    }),
    { ok: null },
  );
}

test('a text cut inside an emoji reaches the page whole up to the cut', { skip, timeout: 90000 }, async (t) => {
  const fake = await startFakeProvider();
  t.after(() => fake.close());
  const h = await agentHarness(t, { env: fake.env() });
  assert.deepEqual(await h.call('start_agent'), { ok: null });
  h.started.push((await h.ok('get_agent_status')).pid);

  await t.test('a streamed turn whose tool output was cut', async () => {
    await addServer(h, 'long-text', []);
    await until(async () => {
      const servers = await h.ok('list_mcp_servers');
      return servers.find((s) => s.name === 'long-text')?.status === 'connected';
    }, 'the server to connect');
    fake.reply((request) => {
      if (!JSON.stringify(request.body.messages).includes('tool_result')) {
        const name = request.body.tools?.find((tool) => tool.name.endsWith('long_text'))?.name;
        if (!name) return { json: anthropicMessage('no tool was offered') };
        return {
          json: {
            ...anthropicMessage(''),
            content: [{ type: 'tool_use', id: 'toolu_1', name, input: {} }],
            stop_reason: 'tool_use',
          },
        };
      }
      return { json: anthropicMessage('Read it.') };
    });
    const before = h.events.length;
    assert.deepEqual(await h.call('send_message_stream', { message: 'Read the long text' }), {
      ok: 'Streaming complete',
    });
    const events = h.events
      .slice(before)
      .filter((e) => e.event === 'agent-stream')
      .map((e) => e.payload);
    assert.deepEqual(
      events.map((e) => e.event),
      ['tool_call', 'tool_result', 'text', 'done'],
    );
    assert.equal(events[1].data.content, 'x'.repeat(99_999) + '\n[output cut]', 'cut before the emoji');
  });

  await t.test("an MCP server's error output ending in a cut emoji", async () => {
    await addServer(h, 'failing', ['--fail']);
    const failing = await until(async () => {
      const servers = await h.call('list_mcp_servers');
      assert.ok('ok' in servers, `the servers cannot be listed: ${servers.err}`);
      const server = servers.ok.find((s) => s.name === 'failing');
      return server?.status === 'error' ? server : null;
    }, 'the server to fail');
    assert.ok(failing.error.endsWith('😀😀b'), failing.error.slice(-40));
    assert.ok(!failing.error.includes('\ufffd'), 'no half of an emoji is shown');
    assert.ok(
      (await h.ok('list_mcp_servers')).some((s) => s.name === 'long-text'),
      'the other servers are listed with it',
    );
  });
});
