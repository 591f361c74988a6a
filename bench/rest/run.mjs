// Rest benchmark: how often the window's processes wake, and how much CPU they use, while nobody
// touches it, in every view the user can leave it on, beside WebKitGTK's MiniBrowser on the same
// page files.
//
// Each case is left alone for --settle seconds once it shows its view, then measured over
// --measure seconds: per process, the wake-ups (voluntary and involuntary context switches of all
// its threads, /proc/<pid>/task/*/status) and the CPU time (/proc/<pid>/stat) per second
// (tests/support/rest.mjs). The desktop's caret blinking is switched off for every program
// (GTK's settings.ini in its own XDG_CONFIG_HOME), and nothing reaches beyond this machine
// (tests/support/offline.mjs through the WebDriver helpers; the LLM provider is the loopback
// stand-in of the tests).
//
// Ours, driven through WebDriver (the session idle while measured): the setup page of fresh
// folders; the workspace asking for the wallet password (its field focused), the same question
// cancelled (nothing focused) and then the composer focused; the workspace with the agent
// running and a conversation open (the composer focused); the dashboard; the settings view with
// its MCP panel; and the gateway, the agent runtime and the headless back end at rest.
//
// MiniBrowser: the smallest page that shows the engine's own behaviour (a focused <textarea> and
// one change of the document a second later), and the application's stored page files served over loopback HTTP with a
// stand-in for the command bridge that answers the page's start as the folders of the view would
// (anything else it is asked is refused): the setup page, and the workspace asking for the wallet
// password. Each once as the desktop asks (caret blinking off) and once with the blink that never
// turns the caret off, which our shell asks the engine for when the desktop's caret does not blink
// (src/shell/gtk/gtk_shell.cpp). The stand-in tells the benchmark, once, before the measurement,
// where the page is and what holds the focus.
//
// The cost of the command bridge itself, which the settings view pays for its status and MCP reads
// every 5 s: our window on the workspace with nothing focused, the page making one or five calls
// every 5 s with nothing shown changing (the calls go straight to the bridge, so no view draws);
// and MiniBrowser on the smallest page that makes five requests every 5 s to its loopback server.
//
//   node bench/rest/run.mjs [--runs 3] [--settle 30] [--measure 10] [--only setup,locked,running,headless,bridge,minibrowser]
//
// ORVANE_BUILD_DIR names the build (default build/).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { BUILD_DIR, SOURCE_DIR, tempHome } from '../../tests/support/harness.mjs';
import { anthropicEvents, anthropicMessage, startFakeProvider } from '../../tests/support/fake_provider.mjs';
import { restFigures, stillCaret, windowProcesses } from '../../tests/support/rest.mjs';
import { descendants, setUpFolders, startApp, startXvfb, waitFor } from '../../tests/support/webdriver.mjs';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// The blink period our shell sets when the desktop's caret does not blink.
const STILL_BLINK_MS = Math.floor(2147483647 / 3);

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    settle: { type: 'string', default: '30' },
    measure: { type: 'string', default: '10' },
    only: { type: 'string' },
  },
});
const GROUPS = ['setup', 'locked', 'running', 'headless', 'bridge', 'minibrowser'];
const ONLY = options.only ? options.only.split(',') : GROUPS;
for (const group of ONLY) if (!GROUPS.includes(group)) throw new Error(`--only takes some of ${GROUPS.join(', ')}`);
const RUNS = Number(options.runs);
const SETTLE_MS = Number(options.settle) * 1000;
const MEASURE_MS = Number(options.measure) * 1000;
for (const [name, value] of [
  ['--runs', RUNS],
  ['--settle', SETTLE_MS],
  ['--measure', MEASURE_MS],
]) {
  if (!Number.isFinite(value) || value <= 0) throw new Error(`${name} takes a positive number`);
}

const rows = new Map(); // case label -> { processes: Map(role -> [figures...]), shown: Set }

function record(label, figures, shown) {
  if (!rows.has(label)) rows.set(label, { processes: new Map(), shown: new Set() });
  const row = rows.get(label);
  for (const [role, figure] of Object.entries(figures)) {
    if (!row.processes.has(role)) row.processes.set(role, []);
    row.processes.get(role).push(figure);
  }
  if (shown) row.shown.add(shown);
}

async function rest(pids) {
  await sleep(SETTLE_MS);
  return restFigures(pids, MEASURE_MS);
}

// ---- Ours ------------------------------------------------------------------------------------

// What the page shows and what holds the focus, in a few words.
async function shownBy(app) {
  return app.driver.executeScript(`const e = document.activeElement;
    const focus = !e || e === document.body ? 'nothing focused'
      : e.tagName.toLowerCase() + (e.type ? '[' + e.type + ']' : '') + (e.ariaLabel ? ' "' + e.ariaLabel + '"' : '') + ' focused';
    return location.pathname + ', ' + focus;`);
}

async function measureView(app, label) {
  const shown = await shownBy(app);
  const figures = await rest(windowProcesses(app.pid));
  record(label, figures, shown);
}

async function withApp(folders, env, body) {
  stillCaret(path.join(folders.root, 'config'));
  const app = await startApp({ ...folders, env });
  try {
    await body(app);
  } finally {
    await app.stop();
  }
}

async function oursSetup() {
  await withApp(tempHome(), {}, async (app) => {
    await app.waitForPath('/setup');
    await measureView(app, 'setup page of fresh folders');
  });
}

async function oursLocked() {
  const folders = await setUpFolders();
  await withApp(folders, {}, async (app) => {
    await app.waitForText('Enter your wallet password to start the agent:');
    await measureView(app, 'workspace, unlock question');
    await app.clickButton('Cancel', { within: "//form[@role='dialog']" });
    await waitFor(async () => !(await app.text()).includes('Enter your wallet password'), {
      what: 'the question to close',
    });
    await app.driver.executeScript('document.activeElement?.blur();');
    await measureView(app, 'workspace, question cancelled');
    await (await app.element("//textarea[@aria-label='Message']")).click();
    await measureView(app, 'workspace, question cancelled, composer focused');
  });
}

async function oursRunning() {
  const fake = await startFakeProvider();
  try {
    fake.reply((request) =>
      request.body?.stream ? { events: anthropicEvents(['Hello there.']) } : { json: anthropicMessage('Hello there.') },
    );
    const folders = await setUpFolders({ model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-rest-key' });
    await withApp(folders, fake.env(), async (app) => {
      const agent = await app.unlockAgent(folders.password);
      const composer = "//textarea[@aria-label='Message']";
      await (await app.element(composer)).sendKeys('Say hello');
      await app.clickButton('Send');
      await waitFor(async () => (await app.text()).includes('Hello there.'), {
        timeout: 30000,
        what: "the agent's answer",
      });
      await (await app.element(composer)).click();
      await measureView(app, 'workspace, agent running, conversation open');

      await (await app.element("//nav//a[@href='/dashboard']|//button[@aria-label='Open dashboard']")).click();
      await app.waitForPath('/dashboard');
      await measureView(app, 'dashboard');

      await (await app.element("//nav//a[@href='/settings']")).click();
      await app.waitForPath('/settings');
      await app.element("//button[normalize-space()='+ Add Server']");
      await measureView(app, 'settings, MCP panel');

      // The helpers below the window, at rest with it.
      const gateway = descendants(app.pid).find((pid) => readText(`/proc/${pid}/comm`).startsWith('viruzuvi'));
      const pids = { runtime: agent.pid, ...(gateway ? { gateway } : {}) };
      record('gateway and agent runtime', await rest(pids));
    });
  } finally {
    await fake.close();
  }
}

async function oursHeadless() {
  const folders = tempHome();
  const child = spawn(path.join(BUILD_DIR, 'orvane-headless'), [], {
    env: { ...process.env, HOME: folders.home, XDG_DATA_HOME: folders.data },
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  try {
    record('headless back end', await rest({ 'back end': child.pid }));
  } finally {
    child.stdin.end();
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
  }
}

// The settings view's reads every 5 s (the gateway status, then the MCP panel's four lists) as bare
// calls: what the bridge costs with no view drawing anything.
const CALLS_EVERY_MS = 5000;
const SETTINGS_READS = [
  'sidecar_status',
  'list_mcp_servers',
  'get_builtin_mcp_servers',
  'get_mcp_categories',
  'list_mcp_tools',
];

async function measureCalls(app, label, calls) {
  await app.driver.executeScript(
    `window.__restCalls = setInterval(() => { for (const cmd of arguments[0]) window.__orvane.invoke(cmd).catch(() => {}); }, ${CALLS_EVERY_MS});`,
    calls,
  );
  await measureView(app, label);
  await app.driver.executeScript('clearInterval(window.__restCalls);');
}

async function oursBridge() {
  const folders = await setUpFolders();
  await withApp(folders, {}, async (app) => {
    await app.waitForText('Enter your wallet password to start the agent:');
    await app.clickButton('Cancel', { within: "//form[@role='dialog']" });
    await waitFor(async () => !(await app.text()).includes('Enter your wallet password'), {
      what: 'the question to close',
    });
    await app.driver.executeScript('document.activeElement?.blur();');
    await measureCalls(app, 'bridge: one call every 5 s, nothing drawn', SETTINGS_READS.slice(0, 1));
    await measureCalls(app, "bridge: the settings' five calls every 5 s, nothing drawn", SETTINGS_READS);
  });
}

// ---- MiniBrowser -----------------------------------------------------------------------------

function readText(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// The folder the build stored: the one named in the build's cache, else frontend/dist.
function pageFolder() {
  const cache = readText(path.join(BUILD_DIR, 'CMakeCache.txt')).match(/^ORVANE_PAGE_DIR:PATH=(.+)$/m);
  return cache ? cache[1] : path.join(SOURCE_DIR, 'frontend/dist');
}

function readPage(folder) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.set(`/${path.relative(folder, full).split(path.sep).join('/')}`, readFileSync(full));
    }
  };
  walk(folder);
  if (!files.has('/index.html')) throw new Error(`${folder} holds no index.html: build the page first`);
  return files;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

// The bridge's shape (src/shell/bridge.cpp) answering the page's start as `answers` says, and
// one report of where the page is, sent before the measurement starts.
function standIn(answers, reportAfterMs) {
  return `(() => {
  const ANSWERS = ${JSON.stringify(answers)};
  const invoke = (cmd) => {
    const name = String(cmd);
    if (Object.prototype.hasOwnProperty.call(ANSWERS, name)) return Promise.resolve(ANSWERS[name]);
    return Promise.reject('Command ' + name + ' is not answered by the benchmark');
  };
  Object.defineProperty(window, '__orvane', { value: Object.freeze({ invoke }) });
  setTimeout(() => {
    const e = document.activeElement;
    const focus = !e || e === document.body ? 'nothing focused'
      : e.tagName.toLowerCase() + (e.type ? '[' + e.type + ']' : '') + ' focused';
    fetch('/__shown', { method: 'POST', body: location.pathname + ', ' + focus });
  }, ${reportAfterMs});
})();`;
}

// The smallest page that does it: a focused field, and one change of the document once its caret
// shows (any frame drawn while the caret shows starts the engine's frame after frame).
const SMALLEST_PAGE =
  '<!doctype html><html><head><title>caret</title></head><body><textarea autofocus></textarea><p>a</p>' +
  '<script>setTimeout(() => { document.querySelector("p").textContent = "b"; }, 1000);</script></body></html>';

// The smallest page that asks its server five times every 5 s, as the settings view asks the bridge.
const POLLING_PAGE =
  '<!doctype html><html><head><title>polling</title></head><body><p>a</p><script>setInterval(() => {' +
  ' for (let i = 0; i < 5; i++) fetch("/poll", { method: "POST", body: "{}", cache: "no-store" }).then((r) => r.text());' +
  ` }, ${CALLS_EVERY_MS});</script></body></html>`;

// Serves the page files with the stand-in as the document's first script, or `smallest` (the
// smallest page by default).
function startPageServer(files, answers, smallest = SMALLEST_PAGE) {
  let shown;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/__shown') {
      let body = '';
      request.on('data', (d) => (body += d));
      request.on('end', () => {
        shown = body;
        response.end();
      });
      return;
    }
    let body;
    let type;
    if (!files) {
      [body, type] = [Buffer.from(smallest), 'text/html'];
    } else {
      const key = files.has(url.pathname) ? url.pathname : '/index.html';
      type = TYPES[path.extname(key)] ?? 'application/octet-stream';
      body = files.get(key);
      if (key === '/index.html') {
        const script = `<script>${standIn(answers, Math.max(1000, SETTLE_MS - 2000))}</script>`;
        body = Buffer.from(body.toString('utf8').replace('<head>', `<head>\n    ${script}`));
      }
    }
    response.setHeader('Content-Type', type);
    response.setHeader('Content-Length', body.length);
    response.end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, shown: () => shown, port: server.address().port })),
  );
}

async function miniBrowser(label, files, answers, route, caret, smallest) {
  const page = await startPageServer(files, answers, smallest);
  const xvfb = await startXvfb();
  const root = tempHome().root;
  const config = path.join(root, 'config');
  stillCaret(config);
  if (caret === 'still') {
    writeFileSync(
      path.join(config, 'gtk-3.0', 'settings.ini'),
      `[Settings]\ngtk-cursor-blink=true\ngtk-cursor-blink-time=${STILL_BLINK_MS}\n`,
    );
  }
  for (const name of ['cache', 'data']) mkdirSync(path.join(root, name), { recursive: true });
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: config,
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_DATA_HOME: path.join(root, 'data'),
  };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(MINIBROWSER, [`http://127.0.0.1:${page.port}${route}`], { env, stdio: 'ignore' });
  try {
    const processes = await waitFor(() => windowProcesses(child.pid).web && windowProcesses(child.pid), {
      what: "MiniBrowser's web process",
    });
    const figures = await rest(processes);
    record(
      `${label}${caret === 'still' ? ', the still caret of our shell' : ''}`,
      figures,
      files
        ? (page.shown() ?? 'no report from the page')
        : smallest
          ? 'five requests every 5 s, nothing focused'
          : 'a focused <textarea>, one change after it',
    );
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on('exit', resolve)));
    xvfb.stop();
    page.server.close();
  }
}

async function miniBrowserCases() {
  const files = readPage(pageFolder());
  const configured = {
    check_wallet_exists: true,
    get_wallet_address: null,
    list_conversations_cmd: [],
    get_active_conversation: null,
    get_agent_config: { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', agentId: null },
    get_agent_status: { running: false },
  };
  for (const caret of ['desktop', 'still']) {
    await miniBrowser('MiniBrowser, smallest page', null, null, '/', caret);
    await miniBrowser(
      'MiniBrowser, our page: setup',
      files,
      { check_wallet_exists: false, get_agent_config: null },
      '/',
      caret,
    );
    await miniBrowser('MiniBrowser, our page: workspace, unlock question', files, configured, '/workspace', caret);
  }
  await miniBrowser('MiniBrowser, smallest page asking its server', null, null, '/', 'desktop', POLLING_PAGE);
}

// ---- The run ---------------------------------------------------------------------------------

const ours = path.join(BUILD_DIR, 'orvane-desktop');
if (!existsSync(ours)) throw new Error(`${ours} is missing: build the application first`);
const haveMiniBrowser = existsSync(MINIBROWSER);

for (let run = 1; run <= RUNS; run++) {
  console.error(`run ${run} of ${RUNS}`);
  if (ONLY.includes('setup')) await oursSetup();
  if (ONLY.includes('locked')) await oursLocked();
  if (ONLY.includes('running')) await oursRunning();
  if (ONLY.includes('headless')) await oursHeadless();
  if (ONLY.includes('bridge')) await oursBridge();
  if (haveMiniBrowser && ONLY.includes('minibrowser')) await miniBrowserCases();
}

const range = (values, digits) => {
  const low = Math.min(...values).toFixed(digits);
  const high = Math.max(...values).toFixed(digits);
  return low === high ? low : `${low}–${high}`;
};
console.log(
  `The window at rest: ${RUNS} run(s), each case left alone ${SETTLE_MS / 1000} s, then measured over ` +
    `${MEASURE_MS / 1000} s; the desktop's caret blinking off; no route beyond this machine.`,
);
console.log('Wake-ups: context switches of all the threads of the process per second; CPU: ms per second.');
if (!haveMiniBrowser) console.log(`MiniBrowser is not installed (${MINIBROWSER}): its rows are left out.`);
console.log('');
const width = Math.max(...[...rows.keys()].map((label) => label.length)) + 2;
console.log(`${'case'.padEnd(width)}${'process'.padEnd(11)}${'wake-ups/s'.padEnd(14)}${'CPU ms/s'.padEnd(12)}shown`);
for (const [label, row] of rows) {
  let first = true;
  for (const [role, figures] of row.processes) {
    console.log(
      `${(first ? label : '').padEnd(width)}${role.padEnd(11)}` +
        `${range(
          figures.map((f) => f.wakeups),
          1,
        ).padEnd(14)}${range(
          figures.map((f) => f.cpuMs),
          1,
        ).padEnd(12)}${first ? [...row.shown].join(' / ') : ''}`,
    );
    first = false;
  }
}
