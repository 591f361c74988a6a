// The built-in MCP servers as a user on a fresh machine meets them: the real back end starts the
// built runtime, which starts each server from npm through npx, and an agent turn runs a tool of
// each one that can work without the internet. The provider is a stand-in on loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, symlinkSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { RUNTIME_PART, missingPart, tempHome } from '../../support/harness.mjs';
import { agentHarness } from '../../support/agent_harness.mjs';
import { anthropicMessage, startFakeProvider } from '../../support/fake_provider.mjs';
import { waitFor } from '../../support/processes.mjs';

const CHROMIUM = '/usr/bin/chromium';

// Resolves with a reason to skip when the npm registry does not answer (npx downloads the servers).
function registryUnreachable() {
  return new Promise((resolve) => {
    execFile('npm', ['ping'], { timeout: 20000 }, (error) =>
      resolve(
        error
          ? `the npm registry cannot be reached, so the MCP servers cannot be downloaded (${error.message.split('\n')[0]})`
          : false,
      ),
    );
  });
}

const skip = missingPart([RUNTIME_PART]) || (await registryUnreachable());

// A page for the browser to open, on loopback.
async function startPage() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(
      '<!DOCTYPE html><html><head><title>Tide table</title></head><body><h1>High water at 6:40</h1></body></html>',
    );
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/tides.html`,
    // The browser may hold a connection open without a request on it.
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(r);
      }),
  };
}

test(
  'every built-in MCP server connects with working tools or says what it needs',
  { skip, timeout: 540000 },
  async (t) => {
    const folders = tempHome();
    // The servers' downloads go to the npm cache of the user running the tests, so that they are
    // fetched once, not on every run.
    const npmCache = path.join(os.homedir(), '.npm');
    mkdirSync(npmCache, { recursive: true });
    symlinkSync(npmCache, path.join(folders.home, '.npm'));
    const fake = await startFakeProvider();
    const page = await startPage();
    t.after(() => Promise.all([fake.close(), page.close()]));
    const h = await agentHarness(t, { ...folders, env: fake.env() });
    assert.deepEqual(await h.call('start_agent'), { ok: null });
    h.started.push((await h.ok('get_agent_status')).pid);
    const servers = async () => Object.fromEntries((await h.ok('list_mcp_servers')).map((s) => [s.name, s]));

    await t.test('a distro leaves the servers without their keys off and says what they need', async () => {
      assert.deepEqual(await h.call('apply_distro', { name: 'general' }), { ok: null });
      const listed = await servers();
      const enabled = Object.values(listed)
        .filter((s) => s.enabled)
        .map((s) => s.name)
        .sort();
      assert.deepEqual(enabled, ['fetch', 'filesystem', 'playwright']);
      assert.equal(listed['brave-search'].error, "Needs BRAVE_API_KEY: set it in the server's environment first");
      assert.equal(listed.github.error, "Needs GITHUB_PERSONAL_ACCESS_TOKEN: set it in the server's environment first");
    });

    await t.test("the back end's catalogue names the command lines the runtime runs", async () => {
      const catalogue = await h.ok('get_builtin_mcp_servers');
      const workspace = await h.ok('get_workspace_path');
      const runtime = JSON.parse(readFileSync(path.join(workspace, '.orvane', 'mcp-servers.json'), 'utf8'));
      for (const entry of catalogue) {
        const ours = runtime.find((s) => s.name === entry.name);
        // The back end's filesystem entry names the home folder, the runtime's its workspace.
        const args = (s) => (s.name === 'filesystem' ? s.args.slice(0, -1) : s.args);
        assert.deepEqual([ours.command, args(ours)], [entry.command, args(entry)], entry.name);
      }
    });

    await t.test('with their keys given, every server connects, and one without its key says why', async () => {
      await h.ok('update_mcp_server_config', { name: 'brave-search', env: { BRAVE_API_KEY: 'brave-test-key' } });
      await h.ok('update_mcp_server_config', {
        name: 'github',
        env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_test_token' },
      });
      for (const name of ['brave-search', 'github', 'memory', 'code-execution'])
        await h.ok('toggle_mcp_server', { name, enabled: true });
      const settled = (names) =>
        waitFor(
          async () => {
            const all = await servers();
            return names.every((n) => all[n].status !== 'connecting') ? all : null;
          },
          { timeout: 420000, interval: 250, what: `${names.join(', ')} to come up` },
        );
      const names = ['filesystem', 'memory', 'fetch', 'brave-search', 'github', 'playwright', 'code-execution'];
      const listed = await settled(names);
      for (const name of names) {
        const s = listed[name];
        if (name === 'playwright' && !existsSync(CHROMIUM)) {
          assert.match(
            s.error,
            /^Needs the Chromium browser at \/usr\/bin\/chromium: install Debian's chromium package/,
          );
          continue;
        }
        assert.equal(s.status, 'connected', `${name}: ${s.error}`);
        assert.ok(s.tool_count > 0, name);
      }
      // The same package run as a server of the user's own, without the key it needs (started
      // after the other, as two npx runs of one package at the same moment can trip each other).
      await h.ok('add_mcp_server', {
        name: 'brave-raw',
        description: '',
        command: 'npx',
        args: ['-y', '@modelcontextprotocol/server-brave-search'],
        enabled: true,
      });
      const raw = (await settled(['brave-raw']))['brave-raw'];
      assert.equal(raw.status, 'error');
      assert.match(
        raw.error,
        /^MCP error -32000: Connection closed; last output of the server:\n(.*\n)*.*BRAVE_API_KEY environment variable is required/,
      );
    });

    await t.test('a turn runs a tool of each server that works offline and hands the results back', async () => {
      const calls = [
        ['filesystem__list_allowed_directories', {}],
        ['memory__read_graph', {}],
        ['code-execution__run-code', { code: 'console.log(6 * 7)', languageId: 'javascript' }],
        // The fetch server refuses loopback addresses, which still shows that its tool runs.
        ['fetch__fetch_markdown', { url: page.url }],
        ...(existsSync(CHROMIUM) ? [['playwright__browser_navigate', { url: page.url }]] : []),
      ];
      fake.reply((request) => {
        if (request.style !== 'anthropic') return { status: 400, json: { error: { message: 'unexpected request' } } };
        const offered = new Set((request.body.tools ?? []).map((tool) => tool.name));
        if (!JSON.stringify(request.body.messages).includes('tool_result')) {
          const missing = calls.filter(([name]) => !offered.has(name)).map(([name]) => name);
          if (missing.length > 0) return { json: anthropicMessage(`not offered: ${missing.join(', ')}`) };
          return {
            json: {
              ...anthropicMessage(''),
              content: calls.map(([name, input], i) => ({ type: 'tool_use', id: `toolu_${i}`, name, input })),
              stop_reason: 'tool_use',
            },
          };
        }
        return { json: anthropicMessage('All tools ran.') };
      });
      const before = h.events.length;
      assert.deepEqual(await h.call('send_message_stream', { message: 'Try every tool' }), {
        ok: 'Streaming complete',
      });
      const events = h.events
        .slice(before)
        .filter((e) => e.event === 'agent-stream')
        .map((e) => e.payload);
      assert.deepEqual(events.at(-1), { event: 'done', data: { text: 'All tools ran.' } }, JSON.stringify(events));
      const results = Object.fromEntries(
        events.filter((e) => e.event === 'tool_result').map((e) => [e.data.server, e.data]),
      );
      const workspace = await h.ok('get_workspace_path');
      const expected = {
        filesystem: (r) => r.content.includes(workspace),
        memory: (r) => /"entities"/.test(r.content),
        'code-execution': (r) => r.content.trim() === '42',
        fetch: (r) => /private address/.test(r.content),
        playwright: (r) => !r.is_error && /Page Title: Tide table/.test(r.content),
      };
      for (const [name] of calls) {
        const server = name.split('__')[0];
        assert.ok(
          results[server] && expected[server](results[server]),
          `${server}: ${JSON.stringify(results[server])}`,
        );
      }
    });
  },
);
