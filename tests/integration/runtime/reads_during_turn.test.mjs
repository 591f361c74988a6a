import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RuntimeWorld } from './runtime_world.mjs';

const server = (name, status) => [name, `${name} server`, status, 2, true, true, null];
const TURN_MS = 8000;

test(
  'reads are answered while a chat turn is pending, from what the runtime said last',
  { timeout: 60000 },
  async (t) => {
    const w = new RuntimeWorld();
    t.after(() => w.close());
    if (!(await w.start(t))) return;

    const script = (servers) => ({
      methods: {
        send: { delayMs: TURN_MS, result: { text: 'late reply' } },
        mcp_servers: { result: { servers } },
        mcp_tools: { result: { tools: [{ name: 'read_file', description: null, server_name: 'fs' }] } },
        list_distros: { result: { distros: [] } },
        recipe_list: { result: { recipes: [] } },
      },
    });
    w.setScript(script([server('fs', 'connecting')]));
    assert.deepEqual(await w.h.call('list_distros'), { ok: [] }, 'a read before the turn');
    // The settings view's reads, before the turn.
    await w.h.call('list_mcp_servers');
    await w.h.call('list_mcp_tools');
    const before = w.requests().length;

    const sendLine = () => w.requests().find((line) => line.includes('"method":"send"'));
    const turn = w.h.call('send_message', { message: 'take your time' });
    await w.waitFor(() => sendLine() !== undefined, 'the turn to reach the runtime');
    const turnId = JSON.parse(sendLine()).id;
    const turnAnswered = () => w.log().some((entry) => entry.answered === turnId);

    await t.test('the turn sends the runtime nothing but the message', () => {
      assert.deepEqual(
        w
          .requests()
          .slice(before)
          .map((line) => JSON.parse(line).method),
        ['send'],
      );
    });
    // What the runtime would say now differs from what it said when the turn began.
    w.setScript(script([server('fs', 'connected')]));

    await t.test('the MCP panel gets the servers and tools the runtime listed last', async () => {
      const [servers, tools] = await Promise.all([w.h.call('list_mcp_servers'), w.h.call('list_mcp_tools')]);
      assert.equal(turnAnswered(), false, 'the reads were answered before the turn');
      assert.deepEqual(
        servers.ok.map((s) => [s.name, s.status]),
        [['fs', 'connecting']],
      );
      assert.deepEqual(
        tools.ok.map((s) => s.name),
        ['read_file'],
      );
    });

    await t.test(
      'a read asked before the turn gets its last answer, one never asked says the agent is busy',
      async () => {
        assert.deepEqual(await w.h.call('list_distros'), { ok: [] });
        assert.deepEqual(await w.h.call('list_recipes'), { err: 'Agent is busy with another request' });
        assert.equal(turnAnswered(), false, 'the reads were answered before the turn');
      },
    );

    await t.test('the turn ends with its reply, and reads then ask the runtime again', async () => {
      assert.deepEqual(await turn, { ok: 'late reply' });
      const servers = await w.h.call('list_mcp_servers');
      assert.deepEqual(
        servers.ok.map((s) => [s.name, s.status]),
        [['fs', 'connected']],
      );
      assert.deepEqual(await w.h.call('list_recipes'), { ok: [] });
    });
  },
);
