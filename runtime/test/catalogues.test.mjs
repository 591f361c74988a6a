import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { RuntimeProcess, makeWorkspace } from './support/runtime.mjs';
import { startFakeProvider } from './support/fake_provider.mjs';

const USER = { id: 'desktop-user' };
const DEPARTMENTS = [
  'Finance',
  'Marketing',
  'Sales',
  'HR',
  'Engineering',
  'Product',
  'Support',
  'Legal',
  'Executive',
  'Content',
];
const BUILT_IN = ['filesystem', 'memory', 'fetch', 'brave-search', 'github', 'playwright', 'code-execution'];

// A workspace whose built-in servers point at a program that does not exist,
// so switching them on never downloads or starts anything.
function seededWorkspace(args = {}) {
  const ws = makeWorkspace();
  const servers = [...BUILT_IN.map((name) => ({ name, builtIn: true })), { name: 'mine', builtIn: false }].map(
    ({ name, builtIn }) => ({
      name,
      description: name,
      command: `/nonexistent/${name}`,
      args: args[name] ?? [],
      env: null,
      enabled: false,
      built_in: builtIn,
    }),
  );
  fs.mkdirSync(path.join(ws, '.orvane'), { recursive: true });
  fs.writeFileSync(path.join(ws, '.orvane', 'mcp-servers.json'), JSON.stringify(servers));
  return ws;
}

const enabledNames = async (rt) =>
  (await rt.call('mcp_servers')).servers
    .filter((s) => s.enabled)
    .map((s) => s.name)
    .sort();

test('a new workspace lists the built-in servers switched off', async () => {
  const rt = new RuntimeProcess();
  try {
    const { servers } = await rt.call('mcp_servers');
    assert.deepEqual(
      servers.map((s) => s.name),
      BUILT_IN,
    );
    for (const s of servers) {
      assert.deepEqual(Object.keys(s), ['name', 'description', 'status', 'tool_count', 'enabled', 'built_in', 'error']);
      assert.deepEqual([s.status, s.enabled, s.built_in, s.tool_count], ['disabled', false, true, 0], s.name);
    }
  } finally {
    await rt.shutdown();
  }
});

test('fetch and playwright run with what this machine has, also in a workspace stored before', async () => {
  const FETCH = { command: 'npx', args: ['-y', 'mcp-fetch-server'] };
  const PLAYWRIGHT = {
    command: 'npx',
    args: [
      '-y',
      '@playwright/mcp@latest',
      '--browser',
      'chromium',
      '--executable-path',
      '/usr/bin/chromium',
      '--headless',
    ],
  };
  const earlier = makeWorkspace();
  fs.mkdirSync(path.join(earlier, '.orvane'), { recursive: true });
  const stored = [
    {
      name: 'fetch',
      description: 'Fetch',
      command: 'uvx',
      args: ['mcp-server-fetch'],
      env: { A: '1' },
      enabled: false,
      built_in: true,
    },
    {
      name: 'playwright',
      description: 'Browser',
      command: 'npx',
      args: ['-y', '@playwright/mcp@latest'],
      env: null,
      enabled: false,
      built_in: true,
    },
    {
      name: 'mine',
      description: 'Mine',
      command: 'uvx',
      args: ['mcp-server-fetch'],
      env: null,
      enabled: false,
      built_in: false,
    },
  ];
  fs.writeFileSync(path.join(earlier, '.orvane', 'mcp-servers.json'), JSON.stringify(stored));
  for (const workspace of [makeWorkspace(), earlier]) {
    const rt = new RuntimeProcess({ workspace });
    try {
      // Any change writes the list; nothing here starts a server.
      await rt.call('mcp_toggle_server', { enabled: false, name: 'fetch' });
      const saved = JSON.parse(fs.readFileSync(path.join(workspace, '.orvane', 'mcp-servers.json'), 'utf8'));
      const line = (name) => {
        const s = saved.find((x) => x.name === name);
        return { command: s.command, args: s.args };
      };
      assert.deepEqual(line('fetch'), FETCH);
      assert.deepEqual(line('playwright'), PLAYWRIGHT);
      if (workspace === earlier) {
        assert.deepEqual(saved.find((x) => x.name === 'fetch').env, { A: '1' }, 'the rest of the entry is kept');
        assert.deepEqual(
          line('mine'),
          { command: 'uvx', args: ['mcp-server-fetch'] },
          'a server the user added is left as it is',
        );
      }
    } finally {
      await rt.shutdown();
    }
  }
});

test('applying a distro switches on its built-in servers that have their keys, and is remembered', async () => {
  const workspace = seededWorkspace();
  let rt = new RuntimeProcess({ workspace });
  try {
    const { distros } = await rt.call('list_distros');
    assert.deepEqual(
      distros.map((d) => d.name),
      ['general', 'developer', 'researcher', 'analyst'],
    );
    for (const d of distros) assert.equal(typeof d.display_name, 'string');
    assert.deepEqual(await rt.call('get_current_distro'), { distro: null });

    await rt.call('mcp_toggle_server', { enabled: true, name: 'mine' });
    assert.deepEqual(await rt.call('apply_distro', { name: 'developer' }), { ok: true, needs_setup: ['github'] });
    assert.deepEqual(await enabledNames(rt), ['code-execution', 'filesystem', 'mine']);
    await rt.call('mcp_update_server', { env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_token' }, name: 'github' });
    assert.deepEqual(await rt.call('apply_distro', { name: 'developer' }), { ok: true, needs_setup: [] });
    assert.deepEqual(await enabledNames(rt), ['code-execution', 'filesystem', 'github', 'mine']);
    assert.deepEqual(await rt.call('apply_distro', { name: 'researcher' }), {
      ok: true,
      needs_setup: ['brave-search'],
    });
    assert.deepEqual(await enabledNames(rt), ['fetch', 'mine', 'playwright']);
    assert.equal((await rt.request('apply_distro', { name: 'gamer' })).error, 'Unknown distro: gamer');
  } finally {
    await rt.shutdown();
  }
  // A key in the runtime's own environment counts, as it is handed to the server.
  rt = new RuntimeProcess({ workspace, env: { BRAVE_API_KEY: 'brave-key' } });
  try {
    assert.equal((await rt.call('get_current_distro')).distro.name, 'researcher');
    assert.deepEqual(await enabledNames(rt), ['fetch', 'mine', 'playwright']);
    assert.deepEqual(await rt.call('apply_distro', { name: 'researcher' }), { ok: true, needs_setup: [] });
    assert.deepEqual(await enabledNames(rt), ['brave-search', 'fetch', 'mine', 'playwright']);
  } finally {
    await rt.shutdown();
  }
});

test('a built-in server that lacks what it needs is not started and says what it needs', async () => {
  const rt = new RuntimeProcess({
    workspace: seededWorkspace({ playwright: ['--headless', '--executable-path', '/nonexistent/chromium'] }),
  });
  const server = async (name) => (await rt.call('mcp_servers')).servers.find((s) => s.name === name);
  try {
    await rt.call('mcp_toggle_server', { enabled: true, name: 'github' });
    await rt.call('mcp_toggle_server', { enabled: true, name: 'playwright' });
    const cases = [
      ['github', 'error', "Needs GITHUB_PERSONAL_ACCESS_TOKEN: set it in the server's environment first"],
      ['brave-search', 'disabled', "Needs BRAVE_API_KEY: set it in the server's environment first"],
      [
        'playwright',
        'error',
        "Needs the Chromium browser at /nonexistent/chromium: install Debian's chromium package (apt-get install chromium)",
      ],
      ['fetch', 'disabled', null],
    ];
    for (const [name, status, error] of cases) {
      const s = await server(name);
      assert.deepEqual([s.status, s.error, s.tool_count], [status, error, 0], name);
    }
    // With the key it starts (and here fails, as its program does not exist).
    await rt.call('mcp_update_server', { env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_token' }, name: 'github' });
    const github = await rt.waitForServer('github', (s) => s.status === 'error' && !s.error.startsWith('Needs'));
    assert.match(github.error, /ENOENT/);
  } finally {
    await rt.shutdown();
  }
});

test('an extension needs its environment before it switches its servers on', async () => {
  const rt = new RuntimeProcess({ workspace: seededWorkspace() });
  try {
    const { extensions } = await rt.call('list_extensions');
    const web = extensions.find((e) => e.name === 'web-research');
    assert.deepEqual(web, {
      name: 'web-research',
      version: '1.0.0',
      description: web.description,
      mcp_servers: ['brave-search', 'fetch'],
      required_env: ['BRAVE_API_KEY'],
      active: false,
    });

    assert.match((await rt.request('activate_extension', { name: 'web-research' })).error, /needs BRAVE_API_KEY/);
    assert.deepEqual(await enabledNames(rt), []);

    await rt.call('mcp_update_server', { env: { BRAVE_API_KEY: 'brave-key' }, name: 'brave-search' });
    await rt.call('activate_extension', { name: 'web-research' });
    assert.deepEqual(await enabledNames(rt), ['brave-search', 'fetch']);
    assert.equal((await rt.call('list_extensions')).extensions.find((e) => e.name === 'web-research').active, true);

    await rt.call('deactivate_extension', { name: 'web-research' });
    assert.deepEqual(await enabledNames(rt), []);
    assert.equal((await rt.request('activate_extension', { name: 'nope' })).error, 'Unknown extension: nope');
  } finally {
    await rt.shutdown();
  }
});

test('marketplace suites carry what the page shows and installs are remembered', async () => {
  const workspace = makeWorkspace();
  let rt = new RuntimeProcess({ workspace });
  try {
    const { suites } = await rt.call('marketplace_list');
    assert.ok(suites.length >= 8);
    const skillIds = new Set();
    for (const s of suites) {
      assert.ok(DEPARTMENTS.includes(s.department), s.department);
      for (const key of ['id', 'name', 'description', 'icon', 'estimatedSetupTime'])
        assert.equal(typeof s[key], 'string', `${s.id}.${key}`);
      assert.ok(Array.isArray(s.tags) && Array.isArray(s.requiredApiKeys));
      for (const a of s.agents)
        for (const key of ['icon', 'name', 'role', 'description']) assert.equal(typeof a[key], 'string');
      for (const k of s.skills) {
        for (const key of ['name', 'category', 'description']) assert.equal(typeof k[key], 'string');
        assert.ok(!skillIds.has(k.id), `skill ids are unique: ${k.id}`);
        skillIds.add(k.id);
      }
      for (const w of s.workflows) assert.ok(w.steps.length > 0 && w.steps.every((x) => typeof x === 'string'), w.id);
    }
    assert.deepEqual(await rt.call('marketplace_installed'), { installed: [] });
    await rt.call('marketplace_install', { suiteId: 'support-desk' });
    await rt.call('marketplace_install', { suiteId: 'support-desk' });
    await rt.call('marketplace_install', { suiteId: 'legal-review' });
    await rt.call('marketplace_uninstall', { suiteId: 'legal-review' });
    assert.equal((await rt.request('marketplace_install', { suiteId: '' })).error, 'Unknown suite: ');
    assert.equal((await rt.request('marketplace_get', { suiteId: 'nope' })).error, 'Unknown suite: nope');
  } finally {
    await rt.shutdown();
  }
  rt = new RuntimeProcess({ workspace });
  try {
    assert.deepEqual(await rt.call('marketplace_installed'), { installed: ['support-desk'] });
    assert.deepEqual(await rt.call('marketplace_is_installed', { suiteId: 'support-desk' }), { isInstalled: true });
    assert.deepEqual(await rt.call('marketplace_is_installed', { suiteId: 'legal-review' }), { isInstalled: false });
    assert.equal((await rt.call('marketplace_get', { suiteId: 'support-desk' })).suite.isInstalled, true);
  } finally {
    await rt.shutdown();
  }
});

test('skills and workflows of installed suites run as agent turns apart from the chat', async () => {
  const provider = await startFakeProvider(({ body }) => ({ text: `done: ${body.messages.at(-1).content}` }));
  const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
  try {
    const refused = await rt.request('skill_execute', { input: { ticket: 'x' }, skillId: 'support-ticket-reply' });
    assert.equal(refused.error, 'Install the suite Support Desk first');
    assert.equal((await rt.request('skill_execute', { input: {}, skillId: 'nope' })).error, 'Unknown skill: nope');
    assert.equal(provider.requests.length, 0);

    await rt.call('marketplace_install', { suiteId: 'support-desk' });
    const { result } = await rt.call('skill_execute', {
      input: { ticket: 'My order is late', tone: 'warm' },
      skillId: 'support-ticket-reply',
    });
    assert.equal(result, 'done: Draft a friendly, accurate reply to this ticket:\nMy order is late\n\ntone: warm');

    const run = await rt.call('workflow_run', { input: { ticket: 'Login fails' }, workflowId: 'support-escalation' });
    assert.equal(run.result.steps.length, 3);
    assert.equal(run.result.steps[0].step, 'Summarise this escalated ticket: Login fails');
    assert.equal(run.result.output, run.result.steps[2].output);
    assert.equal(provider.requests.at(-1).body.messages.length, 5, 'the steps share one conversation');

    await rt.call('send', { text: 'hello', user: USER });
    assert.equal(provider.requests.at(-1).body.messages.length, 1, 'the chat history holds none of the runs');
  } finally {
    await rt.shutdown();
    await provider.close();
  }
});

test('user recipes are saved, listed, kept across restarts and deleted', async () => {
  const workspace = makeWorkspace();
  let rt = new RuntimeProcess({ workspace });
  try {
    const { recipes } = await rt.call('recipe_list');
    assert.ok(recipes.length >= 3 && recipes.every((r) => r.is_builtin === true && r.steps === r.instructions.length));
    const saved = await rt.call('recipe_save', {
      recipe: {
        name: 'Weekly Digest',
        instructions: ['Collect news', 'Write digest'],
        inputs: { topic: { type: 'text', required: true, description: 'Topic' } },
      },
    });
    assert.equal(saved.recipe.steps, 2);
    assert.equal(saved.recipe.is_builtin, false);

    const invalid = [
      [null, /must be a JSON object/],
      [{ instructions: ['x'] }, /needs a `name`/],
      [{ name: '   ', instructions: ['x'] }, /needs a `name`/],
      [{ name: 'No steps', instructions: [] }, /needs `instructions`/],
      [{ name: 'Bad steps', instructions: [1] }, /needs `instructions`/],
      [{ name: 'Daily Briefing', instructions: ['x'] }, /A built-in recipe is named Daily Briefing/],
    ];
    for (const [recipe, error] of invalid)
      assert.match((await rt.request('recipe_save', { recipe })).error, error, JSON.stringify(recipe));
    assert.equal(
      (await rt.request('recipe_delete', { name: 'Daily Briefing' })).error,
      'Built-in recipes cannot be deleted: Daily Briefing',
    );
  } finally {
    await rt.shutdown();
  }
  rt = new RuntimeProcess({ workspace });
  try {
    assert.deepEqual((await rt.call('recipe_get', { name: 'Weekly Digest' })).recipe.instructions, [
      'Collect news',
      'Write digest',
    ]);
    await rt.call('recipe_delete', { name: 'Weekly Digest' });
    assert.equal((await rt.request('recipe_get', { name: 'Weekly Digest' })).error, 'Recipe not found: Weekly Digest');
    assert.equal(
      (await rt.request('recipe_delete', { name: 'Weekly Digest' })).error,
      'Recipe not found: Weekly Digest',
    );
  } finally {
    await rt.shutdown();
  }
});

test('exports a recipe only to a file directly inside the workspace', async () => {
  const rt = new RuntimeProcess();
  try {
    const { path: written } = await rt.call('recipe_export', { name: 'Daily Briefing', path: 'daily-briefing.json' });
    assert.equal(written, path.join(rt.workspace, 'daily-briefing.json'));
    assert.equal(JSON.parse(fs.readFileSync(written, 'utf8')).name, 'Daily Briefing');
    for (const bad of ['../escape.json', 'sub/x.json', '/tmp/orvane-abs.json', '..', '.', '', 'a\\b.json']) {
      const answer = await rt.request('recipe_export', { name: 'Daily Briefing', path: bad });
      assert.match(answer.error ?? '', /^Export path must be a file name without folders/, bad);
    }
    assert.equal(fs.existsSync(path.join(path.dirname(rt.workspace), 'escape.json')), false);
    assert.equal(fs.existsSync('/tmp/orvane-abs.json'), false);
    assert.equal((await rt.request('recipe_export', { name: 'Nope', path: 'n.json' })).error, 'Recipe not found: Nope');
  } finally {
    await rt.shutdown();
  }
});

test("runs a recipe's steps as agent turns and makes recipes from the chat", async () => {
  const provider = await startFakeProvider(({ body }) => ({ text: `ok: ${body.messages.at(-1).content}` }));
  const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
  try {
    assert.equal(
      (await rt.request('recipe_run', { inputs: {}, name: 'Research Brief' })).error,
      'Missing required input: topic',
    );
    const run = await rt.call('recipe_run', { inputs: { topic: 'tides' }, name: 'Research Brief' });
    assert.deepEqual(
      run.steps.map((s) => s.step),
      ['Research tides and list the 3 most important points.', 'Write a one-page brief on tides from those points.'],
    );
    assert.equal(run.output, 'ok: Write a one-page brief on tides from those points.');

    assert.match((await rt.request('recipe_create_from_history', { name: 'From chat' })).error, /no messages/);
    await rt.call('send', { text: 'Find flights to Lisbon', user: USER });
    await rt.call('send', { text: 'Pick the cheapest', user: USER });
    const { recipe } = await rt.call('recipe_create_from_history', { name: 'Trip planner' });
    assert.deepEqual(recipe.instructions, ['Find flights to Lisbon', 'Pick the cheapest']);
    assert.equal(recipe.steps, 2);
    assert.ok((await rt.call('recipe_list')).recipes.some((r) => r.name === 'Trip planner' && r.is_builtin === false));
  } finally {
    await rt.shutdown();
    await provider.close();
  }
});

test('a recipe step that fails ends the run and says which step it was', async () => {
  const provider = await startFakeProvider(() => ({ status: 401, error: 'invalid x-api-key' }));
  const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
  try {
    const failed = await rt.request('recipe_run', { inputs: { topic: 'tides' }, name: 'Research Brief' });
    assert.match(failed.error, /^Step 1\/2 failed: Model request to anthropic failed: .*401/);
    assert.equal(provider.requests.length, 1, 'the second step was not sent');
  } finally {
    await rt.shutdown();
    await provider.close();
  }
});

test('moves an unreadable store aside instead of overwriting it', async () => {
  const workspace = makeWorkspace();
  const dir = path.join(workspace, '.orvane');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'installed-suites.json'), '["support-desk", 3');
  fs.writeFileSync(path.join(dir, 'mcp-servers.json'), JSON.stringify([{ name: 'half a record' }]));
  const rt = new RuntimeProcess({ workspace });
  try {
    assert.deepEqual(await rt.call('marketplace_installed'), { installed: [] });
    assert.deepEqual(
      (await rt.call('mcp_servers')).servers.map((s) => s.name),
      BUILT_IN,
    );
    await rt.call('marketplace_install', { suiteId: 'sales-accelerator' });
    const files = fs.readdirSync(dir).sort();
    const aside = files.filter((f) => f.includes('.unreadable-'));
    assert.equal(aside.length, 2, files.join());
    assert.ok(
      aside.some(
        (f) =>
          f.startsWith('installed-suites.json.') && fs.readFileSync(path.join(dir, f), 'utf8') === '["support-desk", 3',
      ),
    );
    assert.ok(!files.some((f) => f.endsWith('.tmp')), 'no temporary file is left behind');
    assert.equal(fs.statSync(path.join(dir, 'installed-suites.json')).mode & 0o777, 0o600);
  } finally {
    await rt.shutdown();
  }
});
