// Start-up benchmark: the time from process start to the page's first command call and the
// resident memory after load, median over ten runs, beside WebKitGTK's MiniBrowser loading
// the same page from a file. Needs an automation build (scripts/test builds one):
//
//   node bench/startup/run.mjs [runs]        (ORVANE_BUILD_DIR defaults to build/)
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { BUILD_DIR, startApp } from '../../tests/support/webdriver.mjs';

const SOURCE_DIR = path.resolve(import.meta.dirname, '../..');
const RUNS = Number(process.argv[2] ?? 10);
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// The page the build stores: the one named in the build's cache, else as the build chooses.
function pageFolder() {
  const cache = path.join(BUILD_DIR, 'CMakeCache.txt');
  const chosen = existsSync(cache) && readFileSync(cache, 'utf8').match(/^ORVANE_PAGE_DIR:PATH=(.+)$/m);
  if (chosen) return chosen[1];
  const dist = path.join(SOURCE_DIR, 'frontend/dist');
  return existsSync(path.join(dist, 'index.html')) ? dist : path.join(SOURCE_DIR, 'tests/fixtures/page');
}

// The page copied with its root-relative references made relative, so it loads from a file.
function pageAsFiles() {
  const folder = mkdtempSync(path.join(tmpdir(), 'orvane-bench-page-'));
  cpSync(pageFolder(), folder, { recursive: true });
  const index = path.join(folder, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replaceAll('="/', '="./'));
  return pathToFileURL(index).href;
}

function kib(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function descendants(pid) {
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const current = queue.shift();
    let children = [];
    try {
      for (const task of readdirSync(`/proc/${current}/task`)) {
        const text = readFileSync(`/proc/${current}/task/${task}/children`, 'utf8').trim();
        if (text) children.push(...text.split(/\s+/).map(Number));
      }
    } catch {
      children = [];
    }
    out.push(...children);
    queue.push(...children);
  }
  return out;
}

function memory(pid) {
  const own = kib(pid);
  return { own, total: own + descendants(pid).reduce((sum, child) => sum + kib(child), 0) };
}

async function loadEnd(driver) {
  for (let i = 0; i < 400; i++) {
    const at = await driver.executeScript(`const n = performance.getEntriesByType('navigation')[0];
      return n && n.loadEventEnd > 0 ? performance.timeOrigin + n.loadEventEnd : null;`);
    if (at) return at;
    await sleep(25);
  }
  throw new Error('the page never finished loading');
}

async function orvaneRun() {
  const app = await startApp();
  try {
    let firstCall = null;
    for (let i = 0; i < 400 && !firstCall; i++) {
      firstCall = await app.driver.executeScript(`const m = performance.getEntriesByName('orvane-first-invoke')[0];
        return m ? performance.timeOrigin + m.startTime : null;`);
      if (!firstCall) await sleep(25);
    }
    if (!firstCall) throw new Error('the page made no command call');
    const loaded = await loadEnd(app.driver);
    await sleep(1000);
    return { firstCall: firstCall - app.startedAt, loaded: loaded - app.startedAt, ...memory(app.pid) };
  } finally {
    await app.stop();
  }
}

async function miniBrowserRun(url) {
  const app = await startApp({ binary: MINIBROWSER, waitForBridge: false });
  try {
    await app.driver.get(url);
    const loaded = await loadEnd(app.driver);
    await sleep(1000);
    return { loaded: loaded - app.startedAt, ...memory(app.pid) };
  } finally {
    await app.stop();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const url = pageAsFiles();
const orvane = [];
const mini = [];
for (let i = 0; i < RUNS; i++) {
  orvane.push(await orvaneRun());
  if (existsSync(MINIBROWSER)) mini.push(await miniBrowserRun(url));
}

const row = (label, runs, key, unit, scale = 1) =>
  runs.length ? `${(median(runs.map((r) => r[key])) / scale).toFixed(1)} ${unit}` : 'n/a';
console.log(`page: ${pageFolder()}   runs: ${RUNS}`);
console.log('figure (median)                         orvane-desktop     MiniBrowser       ratio');
const line = (name, key, unit, scale) => {
  const a = orvane.length ? median(orvane.map((r) => r[key])) : NaN;
  const b = mini.length && key in mini[0] ? median(mini.map((r) => r[key])) : NaN;
  console.log(`${name.padEnd(40)}${row('', orvane, key, unit, scale).padEnd(19)}` +
    `${(Number.isNaN(b) ? 'n/a' : row('', mini, key, unit, scale)).padEnd(18)}${Number.isNaN(b) ? '' : (a / b).toFixed(2)}`);
};
line('start to first command call', 'firstCall', 'ms', 1);
line('start to load event end', 'loaded', 'ms', 1);
line('resident memory, UI process', 'own', 'MiB', 1024);
line('resident memory, with web processes', 'total', 'MiB', 1024);
console.log('(MiniBrowser makes no command call; its load is the first comparable point. Its page is loaded');
console.log(' by WebDriver after the session opens, which adds one round trip to its start-up figure.)');
