import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { RuntimeProcess, CLI, makeWorkspace, cleanEnv } from './support/runtime.mjs';
import { startFakeProvider } from './support/fake_provider.mjs';

let provider;
before(async () => {
  provider = await startFakeProvider(() => ({ text: 'fine, thanks' }));
});
after(() => provider.close());

const start = (opts = {}) => new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl }, ...opts });

test("answers every method with the request's id", async () => {
  const rt = start();
  try {
    const requests = [
      ['send', { text: 'hello', user: { id: 'desktop-user' } }],
      ['send_stream', { text: 'hello', user: { id: 'desktop-user' } }],
      ['mcp_servers', {}],
      ['mcp_tools', {}],
      [
        'mcp_add_server',
        {
          args: [],
          builtIn: false,
          command: '/nonexistent/server',
          description: '',
          enabled: false,
          env: null,
          name: 'x',
        },
      ],
      ['mcp_toggle_server', { enabled: false, name: 'x' }],
      ['mcp_update_server', { env: {}, name: 'x' }],
      ['mcp_remove_server', { name: 'x' }],
      ['list_extensions', {}],
      ['activate_extension', { name: 'no-such-extension' }],
      ['deactivate_extension', { name: 'no-such-extension' }],
      ['marketplace_list', {}],
      ['marketplace_get', { suiteId: 'finance-ops' }],
      ['marketplace_install', { suiteId: 'finance-ops' }],
      ['marketplace_installed', {}],
      ['marketplace_is_installed', { suiteId: 'finance-ops' }],
      ['marketplace_uninstall', { suiteId: 'finance-ops' }],
      ['list_distros', {}],
      ['get_current_distro', {}],
      ['apply_distro', { name: 'no-such-distro' }],
      ['recipe_list', {}],
      ['recipe_get', { name: 'Daily Briefing' }],
      ['recipe_save', { recipe: { name: 'Mine', instructions: ['Say hi'] } }],
      ['recipe_export', { name: 'Mine', path: 'mine.json' }],
      ['recipe_run', { inputs: {}, name: 'Mine' }],
      ['recipe_create_from_history', { name: 'From chat' }],
      ['recipe_delete', { name: 'Mine' }],
      ['skill_execute', { input: {}, skillId: 'finance-invoice-review' }],
      ['workflow_run', { workflowId: 'finance-monthly-close' }],
      ['no_such_method', {}],
    ];
    for (const [method, params] of requests) {
      const id = rt.nextId;
      const answer = await rt.request(method, params);
      assert.equal(answer.id, id, method);
      assert.ok(
        'result' in answer !== 'error' in answer,
        `${method} answers result or error: ${JSON.stringify(answer)}`,
      );
      if ('error' in answer) assert.equal(typeof answer.error, 'string', method);
      if (method !== 'send_stream') assert.deepEqual(answer.events, [], `${method} writes no stream lines`);
    }
  } finally {
    await rt.shutdown();
  }
});

test('writes stream lines with id 0 before the answer of send_stream', async () => {
  const rt = start();
  try {
    const answer = await rt.request('send_stream', { text: 'hello', user: { id: 'desktop-user' } });
    assert.equal(answer.result.text, 'fine, thanks');
    assert.deepEqual(
      answer.events.map((e) => [e.id, e.result.event]),
      [
        [0, 'text'],
        [0, 'done'],
      ],
    );
    assert.equal(answer.events[0].result.data, 'fine, thanks');
    assert.deepEqual(answer.events[1].result.data, { text: 'fine, thanks' });
  } finally {
    await rt.shutdown();
  }
});

test('answers malformed request lines with an error and goes on', async () => {
  const rt = start();
  try {
    const cases = [
      ['not json at all', 0],
      ['[1,2,3]', 0],
      ['{"id":"7","method":"mcp_servers","params":{}}', 0],
      ['{"id":-3,"method":"mcp_servers","params":{}}', 0],
      ['{"id":2.5,"method":"mcp_servers","params":{}}', 0],
      ['{"id":41,"params":{}}', 41],
      ['{"id":42,"method":"mcp_servers","params":[1]}', 42],
      ['{"id":43,"method":"recipe_get","params":{"name":5}}', 43],
    ];
    for (const [line, id] of cases) {
      rt.writeLine(line);
      const answer = await rt.nextLine();
      assert.equal(answer.id, id, line);
      assert.equal(typeof answer.error, 'string', line);
      assert.equal(answer.result, undefined, line);
    }
    rt.writeLine('');
    rt.writeLine('   ');
    const { servers } = await rt.call('mcp_servers');
    assert.ok(Array.isArray(servers));
  } finally {
    await rt.shutdown();
  }
});

test('exits on shutdown without answering it', async () => {
  const rt = start();
  await rt.call('mcp_servers');
  rt.writeLine(JSON.stringify({ id: 0, method: 'shutdown', params: {} }));
  const { code } = await rt.exited;
  assert.equal(code, 0);
  assert.deepEqual(rt.lines, [null], 'no line after the shutdown request');
});

test('answers what was asked and exits when its standard input ends', async () => {
  const rt = start();
  rt.writeLine(JSON.stringify({ id: 1, method: 'list_distros', params: {} }));
  rt.writeLine(JSON.stringify({ id: 2, method: 'send', params: { text: 'hi', user: { id: 'desktop-user' } } }));
  rt.proc.stdin.end();
  assert.equal((await rt.nextLine()).id, 1);
  const second = await rt.nextLine();
  assert.deepEqual(second, { id: 2, result: { text: 'fine, thanks' } });
  const { code } = await rt.exited;
  assert.equal(code, 0);
});

test('works with standard error on the null device, as the desktop starts it', async () => {
  const rt = start({ stderr: 'ignore' });
  try {
    assert.equal((await rt.call('send', { text: 'hi', user: { id: 'desktop-user' } })).text, 'fine, thanks');
    // A provider failure is also told on stderr; with stderr gone it still answers.
    const failing = await rt.request('send', { text: 'hi', user: { id: 'desktop-user' }, model: 'nosuch/model' });
    assert.match(failing.error, /Unknown model provider "nosuch"/);
    assert.ok(Array.isArray((await rt.call('mcp_servers')).servers));
  } finally {
    await rt.shutdown();
  }
});

test('refuses to start without a readable configuration and writes nothing on stdout', async () => {
  const workspace = makeWorkspace();
  const cases = [
    [path.join(workspace, 'missing.json'), null],
    [path.join(workspace, 'broken.json'), '{ not json'],
    [path.join(workspace, 'array.json'), '[]'],
  ];
  for (const [file, content] of cases) {
    if (content !== null) fs.writeFileSync(file, content);
    const proc = spawn(process.execPath, [CLI, '--config', file], { stdio: ['pipe', 'pipe', 'pipe'], env: cleanEnv() });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (c) => (stdout += c));
    proc.stderr.on('data', (c) => (stderr += c));
    const code = await new Promise((resolve) => proc.on('exit', resolve));
    assert.equal(code, 2, file);
    assert.equal(stdout, '', file);
    assert.match(stderr, /config/i, file);
  }
});
