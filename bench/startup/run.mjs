// Start-up benchmark: orvane-desktop beside WebKitGTK's MiniBrowser doing the same work.
//
// Both programs show the same page, the one built into the application: ours serves it on its
// own orvane:// scheme; MiniBrowser gets the same files over loopback HTTP from a server of this
// benchmark, with the content types and the content security policy the application sends
// (learnt from the application itself in an untimed first run, and its bytes checked against
// the files). MiniBrowser has no command bridge, so its index.html carries, as its first script,
// a stand-in for the bridge's init script: the same `window.__orvane` shape, the same mark at its
// first call, and the two answers the page's start asks for as a fresh data folder gives them.
//
// The figures are the time from process launch to the page's first command call (the mark
// 'orvane-first-invoke'), the time from process launch to the first finished picture (the first
// moment, once the page has painted its content, after which the screen's pixels stay unchanged
// for PICTURE_QUIET_MS), and the resident and proportional memory of the UI, web and network
// processes once the three have come to rest. The picture is watched on the X server by
// bench/support/screen_changes.c for either side alike: the server's damage reports say where
// something was drawn, the pixels there are read back and compared, and every real change is
// stamped with the server's time of the drawing. It runs from before the launch until the figures
// are taken, and costs both sides the same per change drawn. No WebDriver is involved: both programs run with WebKit's remote
// inspector server in their environment, and the mark is read through it after the fact, once
// the page has come to rest and its memory has been read, so the reading costs neither side
// anything that is measured.
//
// Both sides run in the same conditions: no route beyond this machine (the run moves itself into
// a loopback-only network namespace, tests/support/offline.mjs, so the page's web-font stylesheet
// fails at once on both sides instead of waiting on the network), one GStreamer registry made
// before the pairs and read by both (GST_REGISTRY_1_0; MiniBrowser initialises GStreamer at its
// start and would otherwise build a registry in every fresh cache folder), the same folder sets
// made the same way, and the order alternating within the pairs. The memory targets are judged
// on a second set of pairs where both pages have one viewport: MiniBrowser's window takes no size
// from its options (1024×768 less its toolbar, against our configured 1280×800), so there the
// benchmark manages the screen's windows (bench/support/window_sizes.c) and gives MiniBrowser's
// the size that puts our viewport below its toolbar; ours keeps the size it asks. No time is read
// from those pairs: a manager changes when and how the windows are first shown.
//
//   node bench/startup/run.mjs [--pairs N] [--caches warm|cold]
//   taskset -c 0,1 node bench/startup/run.mjs          (two cores, like CI)
//
// ORVANE_BUILD_DIR names the build (default build/; any build of orvane-desktop works).
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { BUILD_DIR } from '../../tests/support/harness.mjs';
import { compile, figure, median } from '../support/measure.js';
import { networkInterfaces } from '../../tests/support/offline.mjs';
import { freePort, startXvfb } from '../../tests/support/webdriver.mjs';
import { InspectedPage } from './inspector.mjs';

const SOURCE_DIR = path.resolve(import.meta.dirname, '../..');
const OURS = path.join(BUILD_DIR, 'orvane-desktop');
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const OUR_ORIGIN = 'orvane://localhost/';
const MARK = 'orvane-first-invoke';

const { values: options } = parseArgs({
  options: {
    pairs: { type: 'string', default: '9' },
    caches: { type: 'string', default: 'warm' },
  },
});
const PAIRS = Number(options.pairs);
const CACHES = options.caches;
if (!Number.isInteger(PAIRS) || PAIRS < 1) throw new Error('--pairs takes a whole number of pairs');
if (CACHES !== 'warm' && CACHES !== 'cold') throw new Error('--caches takes warm or cold');

// The page at rest: its three processes together use at most this much CPU over the window.
const REST_WINDOW_MS = 1000;
const REST_CPU_MS = 50;
const REST_LIMIT_MS = 30000;
const SAMPLE_MS = 50;
const TICK_MS = 1000 / (Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })) || 100);
// The picture is finished once it stays unchanged this long.
const PICTURE_QUIET_MS = 500;

// ---- The bridge's stand-in for MiniBrowser ----------------------------------------------------

// The shape and the mark of the init script the application injects (src/shell/bridge.cpp), and
// the answers of the two calls the page's start makes, as a fresh data folder gives them: no
// wallet file, no agent configuration. Anything else the page asks is refused.
const STAND_IN = `(() => {
  if (window.__orvane) return;
  const ANSWERS = { check_wallet_exists: false, get_agent_config: null };
  let firstCall = true;
  const invoke = (cmd, args) => {
    if (firstCall) {
      firstCall = false;
      try { performance.mark('${MARK}'); } catch (_) {}
    }
    const name = String(cmd);
    if (Object.prototype.hasOwnProperty.call(ANSWERS, name)) return Promise.resolve(ANSWERS[name]);
    return Promise.reject('Command ' + name + ' is not answered by the benchmark');
  };
  Object.defineProperty(window, '__orvane', {
    value: Object.freeze({ invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();`;
const STAND_IN_HASH = `'sha256-${createHash('sha256').update(STAND_IN).digest('base64')}'`;

// ---- The page --------------------------------------------------------------------------------

// The folder the build stored: the one named in the build's cache, else as the build chooses.
function pageFolder() {
  const cache = path.join(BUILD_DIR, 'CMakeCache.txt');
  const chosen = existsSync(cache) && readFileSync(cache, 'utf8').match(/^ORVANE_PAGE_DIR:PATH=(.+)$/m);
  if (chosen) return chosen[1];
  const dist = path.join(SOURCE_DIR, 'frontend/dist');
  return existsSync(path.join(dist, 'index.html')) ? dist : path.join(SOURCE_DIR, 'tests/fixtures/page');
}

function readPage(folder) {
  const files = new Map();
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.name.startsWith('.')) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile())
        files.set(`/${path.relative(folder, full).split(path.sep).join('/')}`, readFileSync(full));
    }
  };
  walk(folder);
  if (!files.has('/index.html')) throw new Error(`${folder} holds no index.html`);
  return files;
}

function percentDecode(text) {
  return text.replace(/%([0-9a-fA-F]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
}

// The key the application answers a request path with: one trailing "/" dropped, escapes
// decoded, then the path, with ".html", with "/index.html", and finally "/index.html".
function keyFor(files, requestPath) {
  let wanted = percentDecode(requestPath.replace(/\/$/, ''));
  if (wanted === '') wanted = 'index.html';
  else if (wanted.startsWith('/')) wanted = wanted.slice(1);
  const candidates = [`/${wanted}`, `/${wanted}.html`, `/${wanted}/index.html`, '/index.html'];
  return candidates.find((key) => files.has(key));
}

const TYPE_BY_EXTENSION = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
};

// ---- Processes -------------------------------------------------------------------------------

function procText(pid, name) {
  try {
    return readFileSync(`/proc/${pid}/${name}`, 'utf8');
  } catch {
    return '';
  }
}

// Whether a process still runs (a zombie waiting for its reaper does not).
function running(pid) {
  const stat = procText(pid, 'stat');
  return stat !== '' && stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
}

function cpuTicks(pid) {
  const stat = procText(pid, 'stat');
  if (!stat) return 0;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

function rssKiB(pid) {
  return Number(procText(pid, 'status').match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
}

// Proportional set size: each shared page counted once across the processes that map it.
function pssKiB(pid) {
  return Number(procText(pid, 'smaps_rollup').match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
}

// The UI process and the processes below it, each with its role.
function family(pid) {
  const found = [{ pid, role: 'ui' }];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    let tasks;
    try {
      tasks = readdirSync(`/proc/${parent}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      for (const child of procText(parent, `task/${task}/children`).trim().split(/\s+/).filter(Boolean).map(Number)) {
        const comm = procText(child, 'comm').trim();
        const role = comm.startsWith('WebKitWebProces')
          ? 'web'
          : comm.startsWith('WebKitNetworkPr')
            ? 'network'
            : `other (${comm})`;
        found.push({ pid: child, role });
        queue.push(child);
      }
    }
  }
  return found;
}

function freshFolders(label) {
  const root = mkdtempSync(path.join(os.tmpdir(), `orvane-bench-startup-${label}-`));
  for (const name of ['home', 'data', 'cache', 'config']) mkdirSync(path.join(root, name));
  return root;
}

let display;
let gstRegistry;
let screenChanges;
let windowSizes;

// Starts one of the compiled X helpers on the benchmark's screen: answers once it has written
// "ready", with a stop (its standard input closed) that waits for its end. `onLine` gets each
// further line it writes.
async function startHelper(binary, args, what, onLine = () => {}) {
  const child = spawn(binary, args, {
    env: { ...process.env, DISPLAY: display },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (stderr += d));
  child.stdout.setEncoding('utf8');
  let rest = '';
  const ready = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      rest += d;
      const lines = rest.split('\n');
      rest = lines.pop();
      for (const line of lines) {
        if (line.startsWith('ready')) resolve();
        else onLine(line);
      }
    });
    child.on('exit', (code) => reject(new Error(`the ${what} ended (${code}): ${stderr}`)));
  });
  await ready;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    stop: async () => {
      child.stdin.end();
      await exited;
    },
  };
}

// Starts watching the screen's pixels: answers once the watcher reads them, with the times of
// the changes seen since (wall-clock milliseconds) and a stop.
async function watchScreen() {
  const changes = [];
  const watcher = await startHelper(screenChanges, [], 'screen watcher', (line) => {
    const [word, at] = line.split(' ');
    if (word === 'change') changes.push(Number(at));
  });
  return { changes, stop: watcher.stop };
}

// Manages the screen's windows for one run: each top-level window mapped as it asks, or, with
// `size`, at that size (bench/support/window_sizes.c).
function manageWindows(size) {
  return startHelper(windowSizes, size ? [String(size.width), String(size.height)] : [], 'window manager');
}

// The first moment, at or after the page painted its content, after which the picture stayed
// unchanged for PICTURE_QUIET_MS (or until the watch ended, at least that long after it).
function finishedPicture(changes, contentPainted, watchEnded) {
  const after = changes.filter((at) => at >= contentPainted);
  for (let i = 0; i < after.length; i++) {
    const next = i + 1 < after.length ? after[i + 1] : watchEnded;
    if (next - after[i] >= PICTURE_QUIET_MS) return after[i];
  }
  return NaN;
}

function launch(side, root, inspectorPort) {
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${inspectorPort}`,
    GST_REGISTRY_1_0: gstRegistry,
  };
  delete env.WAYLAND_DISPLAY;
  const launchedAt = performance.timeOrigin + performance.now();
  const child = spawn(side.binary, side.args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => {
    if (stderr.length < 20000) stderr += d;
  });
  const exited = new Promise((resolve) => child.on('exit', () => resolve()));
  return { child, launchedAt, exited, stderr: () => stderr };
}

// Waits until the web and network processes are there and the three together have used at most
// REST_CPU_MS of CPU over the last REST_WINDOW_MS. Answers the CPU time used until then.
async function comeToRest(run) {
  const seen = new Map();
  let used = 0;
  const history = [];
  const started = Date.now();
  for (;;) {
    if (run.child.exitCode !== null || run.child.signalCode !== null) {
      throw new Error(`the program ended before its page came to rest:\n${run.stderr()}`);
    }
    const members = family(run.child.pid);
    for (const { pid } of members) {
      const ticks = cpuTicks(pid);
      used += Math.max(0, ticks - (seen.get(pid) ?? 0));
      seen.set(pid, Math.max(ticks, seen.get(pid) ?? 0));
    }
    const now = Date.now();
    history.push({ at: now, used });
    // The oldest sample kept is the last one taken at least a window ago.
    while (history.length > 1 && history[1].at <= now - REST_WINDOW_MS) history.shift();
    const complete = members.some((m) => m.role === 'web') && members.some((m) => m.role === 'network');
    const windowFull = history[0].at <= now - REST_WINDOW_MS;
    if (complete && windowFull && (used - history[0].used) * TICK_MS <= REST_CPU_MS) return { cpuMs: used * TICK_MS };
    if (now - started > REST_LIMIT_MS)
      throw new Error(`the page did not come to rest within ${REST_LIMIT_MS / 1000} s`);
    await sleep(SAMPLE_MS);
  }
}

async function stop(run) {
  const members = family(run.child.pid);
  run.child.kill('SIGTERM');
  const deadline = Date.now() + 5000;
  while (members.some((m) => running(m.pid)) && Date.now() < deadline) await sleep(50);
  for (const { pid } of members) {
    if (running(pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
  }
  await run.exited;
}

const PAGE_READING = `(() => {
  const mark = performance.getEntriesByName('${MARK}')[0];
  const navigation = performance.getEntriesByType('navigation')[0];
  const painted = performance.getEntriesByName('first-contentful-paint')[0];
  return {
    origin: performance.timeOrigin,
    firstCall: mark ? mark.startTime : null,
    documentEnd: navigation ? navigation.responseEnd : null,
    documentParsed: navigation ? navigation.domInteractive : null,
    contentLoaded: navigation ? navigation.domContentLoadedEventEnd : null,
    loadEnd: navigation && navigation.loadEventEnd > 0 ? navigation.loadEventEnd : null,
    contentPainted: painted ? painted.startTime : null,
    url: location.href,
    viewport: innerWidth + '×' + innerHeight,
    window: outerWidth + '×' + outerHeight,
    text: document.body.innerText.trim().split(/\\s*\\n\\s*/).slice(0, 4).join(' / '),
  };
})()`;

// One start: launch, rest, memory, then the page's own record of its start.
// With `windows`, the screen's windows are managed for the run and `windows.size` (or null)
// is the size its top-level windows get.
async function measure(side, root, { learn = false, windows: managed = null } = {}) {
  const port = await freePort();
  const windows = managed ? await manageWindows(managed.size) : { stop: async () => {} };
  const screen = await watchScreen().catch(async (error) => {
    await windows.stop();
    throw error;
  });
  const run = launch(side, root, port);
  try {
    const rest = await comeToRest(run);
    const memory = { ui: 0, web: 0, network: 0, other: 0 };
    let pss = 0;
    for (const { pid, role } of family(run.child.pid)) {
      memory[role in memory ? role : 'other'] += rssKiB(pid) * 1024;
      if (role in memory) pss += pssKiB(pid) * 1024;
    }
    const page = await InspectedPage.connect(port, side.origin);
    try {
      const seen = await page.evaluate(PAGE_READING);
      if (seen.firstCall === null)
        throw new Error(`${side.label}'s page made no command call (it shows: ${seen.text})`);
      if (seen.contentPainted === null) throw new Error(`${side.label}'s page recorded no contentful paint`);
      // Watched until the picture has once stayed unchanged long enough after the content.
      const deadline = Date.now() + REST_LIMIT_MS;
      const painted = seen.origin + seen.contentPainted;
      let picture;
      while (
        Number.isNaN((picture = finishedPicture(screen.changes, painted, performance.timeOrigin + performance.now())))
      ) {
        if (Date.now() > deadline) throw new Error(`${side.label}'s picture did not come to rest after its content`);
        await sleep(SAMPLE_MS);
      }
      const since = (at) => (at === null ? NaN : seen.origin + at - run.launchedAt);
      const result = {
        firstCall: since(seen.firstCall),
        picture: picture - run.launchedAt,
        contentPainted: since(seen.contentPainted),
        navigationStart: since(0),
        documentEnd: since(seen.documentEnd),
        documentParsed: since(seen.documentParsed),
        contentLoaded: since(seen.contentLoaded),
        loadEnd: since(seen.loadEnd),
        cpuToRest: rest.cpuMs,
        ...memory,
        total: memory.ui + memory.web + memory.network,
        pss,
        text: seen.text,
        url: seen.url,
        viewport: seen.viewport,
        window: seen.window,
      };
      if (learn) result.served = await servedPage(page);
      return result;
    } finally {
      page.close();
    }
  } finally {
    await screen.stop();
    await stop(run);
    await windows.stop();
  }
}

// What the application answers for each request of its page: reloads the page with the
// inspector's network log on and collects every orvane:// answer with its headers and bytes.
async function servedPage(page) {
  const responses = new Map();
  const finished = new Set();
  // Command calls are POSTs on the same origin; only the page's files are compared.
  const calls = new Set();
  page.on('Network.requestWillBeSent', ({ requestId, request }) => {
    if (request.method !== 'GET') calls.add(requestId);
  });
  page.on('Network.responseReceived', ({ requestId, response }) => {
    if (response.url.startsWith(OUR_ORIGIN) && !calls.has(requestId)) responses.set(requestId, response);
  });
  page.on('Network.loadingFinished', ({ requestId }) => finished.add(requestId));
  const loaded = page.once('Page.loadEventFired');
  await page.send('Network.enable');
  await page.send('Page.enable');
  await page.send('Page.reload', {});
  await loaded;
  const deadline = Date.now() + 5000;
  while ([...responses.keys()].some((id) => !finished.has(id)) && Date.now() < deadline) await sleep(50);
  const answers = [];
  for (const [requestId, response] of responses) {
    const { body, base64Encoded } = await page.send('Network.getResponseBody', { requestId });
    const headers = Object.fromEntries(Object.entries(response.headers).map(([k, v]) => [k.toLowerCase(), v]));
    answers.push({
      path: new URL(response.url).pathname,
      status: response.status,
      type: response.mimeType,
      policy: headers['content-security-policy'] ?? null,
      bytes: Buffer.from(body, base64Encoded ? 'base64' : 'utf8'),
    });
  }
  return answers;
}

// ---- MiniBrowser's server --------------------------------------------------------------------

// Checks the folder against what the application served and answers, per file, the content type
// and policy the application sends with it.
function matchServed(files, served) {
  const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
  const types = new Map();
  let policy = null;
  for (const answer of served) {
    const key = keyFor(files, answer.path);
    if (answer.status !== 200 || !key || sha(files.get(key)) !== sha(answer.bytes)) {
      throw new Error(
        `the application answers ${answer.path} with other bytes than ${pageFolder()}${key ?? ''}: rebuild it`,
      );
    }
    types.set(key, answer.type);
    if (key.endsWith('.html')) policy = answer.policy;
  }
  if (!policy) throw new Error('the application sent its page without a content security policy');
  return { types, policy };
}

function withStandInHash(policy) {
  return policy
    .split(/;\s*/)
    .map((directive) => (directive.startsWith('script-src ') ? `${directive} ${STAND_IN_HASH}` : directive))
    .join('; ');
}

function withStandIn(html) {
  const text = html.toString('utf8');
  if (!text.includes('<head>')) throw new Error('the page document has no <head> to put the stand-in into');
  return Buffer.from(text.replace('<head>', `<head>\n    <script>${STAND_IN}</script>`));
}

function startPageServer(files, { types, policy }) {
  const miniPolicy = withStandInHash(policy);
  const server = http.createServer((request, response) => {
    response.sendDate = false;
    const key = keyFor(files, new URL(request.url, 'http://127.0.0.1').pathname);
    const html = key.endsWith('.html');
    const body = html ? withStandIn(files.get(key)) : files.get(key);
    response.setHeader(
      'Content-Type',
      types.get(key) ?? TYPE_BY_EXTENSION[path.extname(key)] ?? 'application/octet-stream',
    );
    response.setHeader('Content-Length', body.length);
    if (html) response.setHeader('Content-Security-Policy', miniPolicy);
    response.end(request.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, policy: miniPolicy })));
}

// ---- Figures ---------------------------------------------------------------------------------

function loadAverage() {
  return os
    .loadavg()
    .map((v) => v.toFixed(2))
    .join(' ');
}

function cpus() {
  return procText('self', 'status').match(/^Cpus_allowed_list:\s+(.+)$/m)?.[1] ?? '?';
}

// ---- The run ---------------------------------------------------------------------------------

if (!existsSync(OURS)) throw new Error(`${OURS} is missing: build the application first`);
if (!existsSync(MINIBROWSER))
  throw new Error(`${MINIBROWSER} is missing (Debian's webkit2gtk-driver/libwebkit2gtk-4.1-0)`);

const loadBefore = loadAverage();
const xvfb = await startXvfb();
display = xvfb.display;
const roots = [];
const shared = mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-startup-shared-'));
roots.push(shared);
gstRegistry = path.join(shared, 'gstreamer-registry.bin');
({ screen_changes: screenChanges, window_sizes: windowSizes } = compile(shared, ['screen_changes', 'window_sizes'], {
  screen_changes: ['-lX11', '-lXext', '-lXdamage'],
  window_sizes: ['-lX11'],
}));
const folders = (label) => {
  const root = freshFolders(label);
  roots.push(root);
  return root;
};
let server;
try {
  const ours = { label: 'orvane-desktop', binary: OURS, args: [], origin: OUR_ORIGIN };
  const warm = CACHES === 'warm' ? { ours: folders('ours'), mini: folders('mini') } : null;
  const rootFor = (side) => (warm ? warm[side] : folders(side));

  // The untimed first run of each side warms the system's file cache for both (and, with warm
  // caches, fills the per-user folders each side then keeps); ours also tells what it serves.
  const folder = pageFolder();
  const files = readPage(folder);
  const learnt = await measure(ours, rootFor('ours'), { learn: true });
  const served = matchServed(files, learnt.served);
  const page = await startPageServer(files, served);
  server = page.server;
  const miniUrl = `http://127.0.0.1:${server.address().port}/`;
  const mini = { label: 'MiniBrowser', binary: MINIBROWSER, args: [miniUrl], origin: miniUrl };
  const miniFirst = await measure(mini, rootFor('mini'));
  // MiniBrowser's window takes no size from its options and has a toolbar above its page: for the
  // memory pairs it gets our page's viewport plus the room its untimed run showed around its own.
  const sizeOf = (text) => {
    const [width, height] = text.split('×').map(Number);
    return { width, height };
  };
  const [viewport, miniWindow, miniViewport] = [learnt.viewport, miniFirst.window, miniFirst.viewport].map(sizeOf);
  const miniSize = {
    width: viewport.width + miniWindow.width - miniViewport.width,
    height: viewport.height + miniWindow.height - miniViewport.height,
  };
  const registryBytes = existsSync(gstRegistry) ? readFileSync(gstRegistry).length : 0;

  // The timed pairs: each program opens its window as it does on a desktop. The memory pairs:
  // the screen's windows managed, MiniBrowser's sized so that both pages have one viewport (the
  // manager changes when and how the windows are first shown, so no time is read from these).
  const pairs = async (windowsOf) => {
    const runs = { ours: [], mini: [] };
    for (let i = 0; i < PAIRS; i++) {
      const order = [
        ['ours', ours],
        ['mini', mini],
      ];
      if (i % 2) order.reverse();
      for (const [name, side] of order) {
        const root = rootFor(name);
        runs[name].push(await measure(side, root, { windows: windowsOf?.[name] }));
        if (CACHES === 'cold') rmSync(root, { recursive: true, force: true });
      }
      process.stderr.write(
        `${windowsOf ? 'memory ' : ''}pair ${i + 1}/${PAIRS} (${order[0][1].label} first): first call ${runs.ours[i].firstCall.toFixed(0)} ms / ${runs.mini[i].firstCall.toFixed(0)} ms, ` +
          `finished picture ${runs.ours[i].picture.toFixed(0)} ms / ${runs.mini[i].picture.toFixed(0)} ms\n`,
      );
    }
    return runs;
  };
  const runs = await pairs(null);
  const memoryRuns = await pairs({ ours: { size: null }, mini: { size: miniSize } });

  const webkit = execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim();
  const bytes = [...files.values()].reduce((sum, b) => sum + b.length, 0);
  console.log(
    `Start-up of orvane-desktop beside MiniBrowser, both on WebKitGTK ${webkit}: ${PAIRS} interleaved pairs (the order alternating, ours first in the first)`,
  );
  console.log(
    `page: ${folder}, ${files.size} files, ${bytes} bytes; every answer of the application's own run matched these files byte for byte`,
  );
  console.log(`  orvane-desktop: ${OUR_ORIGIN} from the page built into ${OURS}`);
  console.log(`    policy: ${served.policy}`);
  console.log(`  MiniBrowser: ${miniUrl} from this benchmark's loopback server, the same files with the content types`);
  console.log("    the application sends; index.html with a stand-in of the bridge's init script as its first element");
  console.log(
    '    (inline; the same window.__orvane shape and mark; answers check_wallet_exists false and get_agent_config null)',
  );
  console.log(`    policy: the application's with the stand-in's hash added to script-src: ${page.policy}`);
  console.log(
    `start point: process launch to the page's first command call (the mark '${MARK}', set by the bridge's init`,
  );
  console.log(
    "  script in ours and by the stand-in in MiniBrowser), read through WebKit's remote inspector after the page came to",
  );
  console.log('  rest; both programs run with WEBKIT_INSPECTOR_HTTP_SERVER set, no WebDriver, no --automation');
  console.log(
    `finished picture: process launch to the first moment, at or after the page's first contentful paint, after which`,
  );
  console.log(
    `  the screen's pixels stay unchanged for ${PICTURE_QUIET_MS} ms (X damage reports, the pixels read back and compared,`,
  );
  console.log("  stamped with the server's drawing time; one watcher per run, the same for both sides)");
  console.log(
    CACHES === 'warm'
      ? 'per-user caches: warm (each side keeps one HOME and XDG folder set, filled by one untimed run before the pairs)'
      : 'per-user caches: cold (a fresh HOME and XDG folder set for every run)',
  );
  console.log('system file cache: warm (one untimed run of each program before the pairs)');
  console.log(
    `network: none beyond loopback for both (a network namespace of its own: ${networkInterfaces().join(', ')})`,
  );
  console.log(
    `GStreamer registry: one for both, ${registryBytes} bytes, made by the untimed runs (GST_REGISTRY_1_0=${gstRegistry})`,
  );
  console.log(
    `rest: the web and network processes up and the three together under ${REST_CPU_MS} ms of CPU in ${REST_WINDOW_MS} ms`,
  );
  console.log(
    `CPUs allowed: ${cpus()} of ${os.cpus().length}; load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadAverage()}`,
  );
  const shown = (side) => [...new Set(runs[side].map((r) => r.text))].join(' | ');
  const same = shown('ours') === shown('mini') ? 'the same on both sides' : 'NOT the same on both sides';
  console.log(`page shown (${same}): ours "${shown('ours')}"; MiniBrowser "${shown('mini')}"`);
  const viewports = (set, side) => [...new Set(set[side].map((r) => r.viewport))].join(' | ');
  const sameIn = (set) => (viewports(set, 'ours') === viewports(set, 'mini') ? 'the same' : 'NOT the same');
  console.log(
    `page viewport, timed pairs: ours ${viewports(runs, 'ours')} (its configured window); MiniBrowser ${viewports(runs, 'mini')}` +
      ' (its default window, less its toolbar)',
  );
  console.log(
    `page viewport, memory pairs (${sameIn(memoryRuns)} on both sides): ours ${viewports(memoryRuns, 'ours')}; MiniBrowser ` +
      `${viewports(memoryRuns, 'mini')} (its window ${miniSize.width}×${miniSize.height}); the windows managed by bench/support/window_sizes.c`,
  );
  console.log();

  const rows = [
    ['launch to first command call (ms)', 'firstCall', 1, 0, 'time'],
    ['  launch to navigation start (ms)', 'navigationStart', 1, 0],
    ['  then the page document served (ms)', (r) => r.documentEnd - r.navigationStart, 1, 1, 'document'],
    ['  navigation to document parsed (ms)', (r) => r.documentParsed - r.navigationStart, 1, 0],
    ['  then DOMContentLoaded handled (ms)', (r) => r.contentLoaded - r.documentEnd, 1, 0],
    ['  then the first command call (ms)', (r) => r.firstCall - r.contentLoaded, 1, 0],
    ['launch to load event end (ms)', 'loadEnd', 1, 0],
    ['launch to first finished picture (ms)', 'picture', 1, 0, 'time'],
    ['  launch to first contentful paint (ms)', 'contentPainted', 1, 0],
    ['CPU time until at rest (ms)', 'cpuToRest', 1, 0],
  ];
  const memoryRows = [
    ['resident memory at rest, sum (MB)', 'total', 1e6, 1, 'memory'],
    ['proportional memory at rest, sum (MB)', 'pss', 1e6, 1, 'pss'],
    ['  UI process (MB)', 'ui', 1e6, 1],
    ['  web process (MB)', 'web', 1e6, 1],
    ['  network process (MB)', 'network', 1e6, 1],
  ];
  console.log(
    `${'median (min–max)'.padEnd(40)}${'orvane-desktop'.padEnd(22)}${'MiniBrowser'.padEnd(22)}ours vs MiniBrowser`,
  );
  const table = [
    ...rows.map((row) => [runs, row]),
    ...memoryRows.map(([name, key, scale, digits]) => [runs, [name, key, scale, digits]]),
    'memory pairs, both pages at one viewport (the memory targets are judged here):',
    ...memoryRows.map((row) => [memoryRuns, row]),
  ];
  for (const line of table) {
    if (typeof line === 'string') {
      console.log(line);
      continue;
    }
    const [set, [name, key, scale, digits, target]] = line;
    const pick = (r) => (typeof key === 'function' ? key(r) : r[key]);
    const a = set.ours.map(pick);
    const b = set.mini.map(pick);
    let compare = '';
    if (scale === 1) compare = `${(median(a) / median(b)).toFixed(2)}×`;
    else compare = `${median(a) - median(b) >= 0 ? '+' : ''}${((median(a) - median(b)) / scale).toFixed(1)} MB`;
    if (target === 'time') {
      compare += `   target ≤ 1.00×: ${median(a) <= median(b) ? 'met' : 'MISSED'}`;
    } else if (target === 'memory') {
      compare += `   target ≤ +12.0 MB: ${median(a) <= median(b) + 12e6 ? 'met' : 'MISSED'}`;
    } else if (target === 'pss') {
      compare += `   target ≤ +6.0 MB: ${median(a) <= median(b) + 6e6 ? 'met' : 'MISSED'}`;
    } else if (target === 'document') {
      compare += `   target ours ≤ 5 ms: ${median(a) <= 5 ? 'met' : 'MISSED'}`;
    }
    console.log(
      `${name.padEnd(40)}${figure(a, digits, scale).padEnd(22)}${figure(b, digits, scale).padEnd(22)}${compare}`,
    );
  }
  // WebKit hands a load of an application's own scheme no network timing, so the web process
  // stamps its end only when it takes the load's completion, after it has committed the
  // document with the first bytes; over HTTP the network process's timing stamps it before.
  console.log(
    "(the document's end in ours is the web process taking its completion, after committing the document; in",
  );
  console.log(
    "  MiniBrowser the network process's own timing, before that commit: the two rows differ in what they hold;",
  );
  console.log('  the document parsed, domInteractive, is stamped by the web process on both sides)');
  const others = [...runs.ours, ...runs.mini, ...memoryRuns.ours, ...memoryRuns.mini].filter((r) => r.other > 0).length;
  if (others) console.log(`(${others} runs had further processes at rest, not counted in the sum)`);
  // Each pair ran under the same conditions, so the ratio within pairs is what a machine whose
  // load drifts during the run disturbs least.
  for (const [name, key] of [
    ['first command call', 'firstCall'],
    ['first finished picture', 'picture'],
  ]) {
    const ratios = runs.ours.map((r, i) => r[key] / runs.mini[i][key]);
    const pairMet = median(ratios) <= 1 ? 'met' : 'MISSED';
    console.log(
      `${name}, ours / MiniBrowser within each pair: median ${median(ratios).toFixed(2)}× ` +
        `(${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}×)   target ≤ 1.00×: ${pairMet}`,
    );
    console.log(
      `  the pairs (ms): ${runs.ours.map((r, i) => `${r[key].toFixed(0)}/${runs.mini[i][key].toFixed(0)}`).join(', ')}`,
    );
  }
  if (PAIRS < 7) console.log(`only ${PAIRS} pair(s): too few to judge the targets by (seven or more)`);
} finally {
  server?.close();
  xvfb.stop();
  for (const root of roots) rmSync(root, { recursive: true, force: true });
}
