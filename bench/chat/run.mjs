// Chat benchmark: typing into the composer and opening a conversation in the real window,
// with conversations of 200, 2,000 and 10,000 stored messages (short and long texts, every
// tenth with a fenced code block; tests/support/long_conversation.mjs) beside an empty one.
//
// Keys are real X input (XTEST, bench/support/type_keys.c) into the focused composer. Each key is
// timed from the moment it is handed to the X server (this process's wall clock, which the
// page's performance.timeOrigin shares): to the end of the page's handlers (a task queued
// behind the input event's handlers, React's rendering included) and to the second animation
// frame after that (what was drawn for the key is then on the screen). A burst of 19
// keys 95 ms apart (1.8 s in all) is timed from its last key to the second frame after the
// last key's handlers. Opening is the time from the click on the conversation's entry to the
// animation frame that shows its last message at the end of the view (five openings, two alike
// conversations in turns); the web process's
// resident memory is read once the opened conversation is drawn. The run has no route beyond
// this machine (tests/support/offline.mjs, through the WebDriver helpers).
//
//   node bench/chat/run.mjs [--keys N] [--lengths 200,2000,10000]
//   taskset -c 0,1 node bench/chat/run.mjs          (two cores, like CI)
//
// ORVANE_BUILD_DIR names the build (default build/).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';

import { compile, conditions, figure, median, verdict } from '../support/measure.js';
import { messageText, writeLongConversation } from '../../tests/support/long_conversation.mjs';
import { setUpFolders, startApp, waitFor } from '../../tests/support/webdriver.mjs';
import { tempHome } from '../../tests/support/harness.mjs';

const { values: options } = parseArgs({
  options: { keys: { type: 'string', default: '15' }, lengths: { type: 'string', default: '200,2000,10000' } },
});
const KEYS = Number(options.keys);
// The empty conversation first: the others are judged against it.
const LENGTHS = [0, ...options.lengths.split(',').map(Number)];
const BURST = 19;
const BURST_GAP_MS = 95;
const KEY_GAP_MS = 150;
const OPENINGS = 5;
// The lengths whose opening and memory are compared with MiniBrowser's static page.
const COMPARED = [2000, 10000];

const HANDLERS_MS = 8;
const FRAME_MS = 50;
const OVER_EMPTY = 1.2;
const BURST_MS = 100;
const OPEN_10K_MS = 500;

// Times every key the page takes, in wall-clock milliseconds: its keydown reaching the page,
// the end of its handlers, the second frame after them.
const TIMING = `window.__keys = [];
  const wall = () => performance.timeOrigin + performance.now();
  let key = null;
  addEventListener('keydown', () => { key = { down: wall() }; window.__keys.push(key); }, true);
  addEventListener('input', () => {
    const k = key;
    if (!k) return;
    setTimeout(() => {
      k.handled = wall();
      requestAnimationFrame(() => requestAnimationFrame(() => { k.frame = wall(); }));
    });
  });`;

// The wall-clock milliseconds of this process, on the page's clock.
const wall = () => performance.timeOrigin + performance.now();

// How long the back end and the bridge take to hand the page the conversation.
const LOAD = `const [id, done] = arguments;
  const asked = performance.now();
  window.__orvane.invoke('load_conversation_cmd', { id }).then(() => done(performance.now() - asked), (e) => done(String(e)));`;

// Clicks the entry titled arguments[0] and answers, once the conversation's last message stands
// at the end of the view, the milliseconds since the click.
const OPEN = `const [title, last, done] = arguments;
  const entry = [...document.querySelectorAll('[data-conversation-id]')].find((e) => e.querySelector('.chat-entry-title')?.textContent === title);
  const clicked = performance.now();
  entry.click();
  const check = () => {
    const area = document.querySelector('[data-testid=message-area]');
    const bubbles = area?.querySelectorAll('[data-role]') ?? [];
    const end = bubbles[bubbles.length - 1];
    const box = area?.getBoundingClientRect();
    const shown = end && end.innerText.startsWith(last) && end.getBoundingClientRect().bottom <= box.bottom + 1 &&
      area.scrollHeight - area.scrollTop - area.clientHeight <= 2;
    if (shown) done(performance.now() - clicked);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

function startTyping(binary, display) {
  const child = spawn(binary, [], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  child.stdout.setEncoding('utf8');
  const waiting = [];
  let rest = '';
  child.stdout.on('data', (d) => {
    rest += d;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) waiting.shift()?.(line);
  });
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const ready = next();
  const send = async (line) => {
    const answer = next();
    child.stdin.write(`${line}\n`);
    const said = await answer;
    if (said !== 'ok') throw new Error(`type_keys: ${said}`);
  };
  return { ready, send, stop: () => child.stdin.end() };
}

// The resident memory of the application's web process, in MiB.
function webProcessMiB(uiPid) {
  for (const name of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let status;
    try {
      status = readFileSync(`/proc/${name}/status`, 'utf8');
    } catch {
      continue;
    }
    if (/^Name:\s+WebKitWebProces/m.test(status) && Number(status.match(/^PPid:\s+(\d+)/m)?.[1]) === uiPid) {
      return Number(status.match(/^VmRSS:\s+(\d+)/m)[1]) / 1024;
    }
  }
  return NaN;
}

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const STYLESHEET_DIR = path.resolve(import.meta.dirname, '../../frontend/dist/assets');

const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;');

// The same messages as a static page for MiniBrowser: every bubble as the chat draws it, in the
// chat's column, with the page's built stylesheet; scrolled to its end once loaded, and the
// second frame after that stamped, as ours shows a conversation.
function staticPage(folder, count) {
  const css = readdirSync(STYLESHEET_DIR).find((name) => name.endsWith('.css'));
  const bubbles = Array.from({ length: count }, (_, i) => {
    const content = escape(messageText(i)).replace(
      /```\w*\n([\s\S]*?)```/g,
      '</span><div class="code-block chat-code"><button type="button" class="copy-btn">Copy</button><pre class="chat-code-text">$1</pre></div><span class="keep-lines">',
    );
    const role = i % 2 ? 'agent' : 'user';
    return `<div class="chat-bubble chat-bubble-${role}"><div class="chat-content"><span class="keep-lines">${content}</span></div><div class="chat-time">10:${String(i % 60).padStart(2, '0')} AM</div></div>`;
  });
  const file = path.join(folder, `static-${count}.html`);
  writeFileSync(
    file,
    `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="file://${STYLESHEET_DIR}/${css}"></head><body>
<div class="chat-grid" style="grid-template-columns: 300px 1fr"><aside class="chat-column chat-sidebar"></aside>
<section class="chat-column chat-main"><div class="chat-stack"><div class="chat-scroll chat-messages" id="area">${bubbles.join('')}</div></div></section></div>
<script>addEventListener('load', () => { const area = document.getElementById('area'); area.scrollTop = area.scrollHeight;
  requestAnimationFrame(() => requestAnimationFrame(() => { window.__shown = performance.now(); })); });</script>
</body></html>`,
  );
  return file;
}

// MiniBrowser showing the static page of `count` messages: the milliseconds from the start of
// the navigation to the second frame after its end was shown, five times, and its web process's
// resident memory after the last.
async function miniBrowser(count, viewport) {
  const folders = tempHome();
  const page = staticPage(folders.root, count);
  const browser = await startApp({ ...folders, binary: MINIBROWSER, waitForBridge: false });
  try {
    // Its viewport the size of ours: what is drawn and kept for it depends on that size.
    const [outerW, outerH, innerW, innerH] = await browser.driver.executeScript(
      'return [outerWidth, outerHeight, innerWidth, innerHeight];',
    );
    await browser.driver
      .manage()
      .window()
      .setRect({ width: viewport.width + outerW - innerW, height: viewport.height + outerH - innerH });
    const shown = [];
    for (let i = 0; i < OPENINGS; i++) {
      await browser.driver.get('about:blank');
      await browser.driver.get(`file://${page}`);
      await waitFor(() => browser.driver.executeScript('return window.__shown !== undefined;'), {
        timeout: 120000,
        what: 'the static page shown',
      });
      shown.push(await browser.driver.executeScript('return window.__shown;'));
    }
    await sleep(1000);
    const [w, h] = await browser.driver.executeScript('return [innerWidth, innerHeight];');
    return { shown, memory: webProcessMiB(browser.pid), viewport: `${w}×${h}` };
  } finally {
    await browser.stop();
  }
}

async function runLength(count, typeKeys) {
  const folders = await setUpFolders();
  const title = count === 0 ? 'New Conversation' : `${count} messages`;
  // Two alike, opened in turns, so that each opening draws a conversation afresh.
  const id = count > 0 && writeLongConversation(folders.appData, count, title);
  if (count > 0) writeLongConversation(folders.appData, count + 1, `${title} again`);
  const app = await startApp(folders);
  try {
    await app.waitForPath('/workspace');
    await app.unlockAgent(folders.password);
    await app.dismissNotifications?.();
    let opened = [];
    let memory = NaN;
    let load = NaN;
    if (count === 0) {
      await sleep(1000);
      memory = webProcessMiB(app.pid);
    } else {
      await app.element(`//span[@class='chat-entry-title' and .=${JSON.stringify(title)}]`);
      await app.element(`//span[@class='chat-entry-title' and .=${JSON.stringify(`${title} again`)}]`);
      for (let i = 0; i < OPENINGS; i++) {
        const [which, last] = i % 2 ? [`${title} again`, count] : [title, count - 1];
        opened.push(await app.driver.executeAsyncScript(OPEN, which, `message ${last}:`));
        await sleep(300);
      }
      await sleep(1000);
      memory = webProcessMiB(app.pid);
      load = await app.driver.executeAsyncScript(LOAD, id);
    }
    const composer = await app.element("//textarea[@aria-label='Message']");
    await composer.click();
    const rect = await app.driver.manage().window().getRect();
    const [width, height] = await app.driver.executeScript('return [innerWidth, innerHeight];');
    const typing = startTyping(typeKeys, app.xvfb.display);
    await typing.ready;
    // The X server gives the keys to the window under the pointer.
    await typing.send(`move ${Math.round(rect.x + rect.width / 2)} ${Math.round(rect.y + rect.height / 2)}`);
    await app.driver.executeScript(TIMING);
    // When each key was handed to the X server.
    const pressed = [];
    const keys = [];
    for (let i = 0; i < KEYS; i++) {
      pressed.push(wall());
      await typing.send(`key ${'abcdefghij'[i % 10]}`);
      await sleep(KEY_GAP_MS);
    }
    await waitFor(async () => await app.driver.executeScript('return window.__keys.every((k) => k.frame);'), {
      what: 'every key drawn',
    });
    keys.push(...(await app.driver.executeScript('return window.__keys;')));
    const typed = await composer.getAttribute('value');
    if (typed.length !== KEYS) throw new Error(`${typed.length} of ${KEYS} keys reached the composer`);
    await app.driver.executeScript('window.__keys.length = 0;');
    let lastPressed;
    for (let i = 0; i < BURST; i++) {
      lastPressed = wall();
      await typing.send(`key ${'klmnopqrs'[i % 9]}`);
      if (i < BURST - 1) await sleep(BURST_GAP_MS);
    }
    await waitFor(
      async () =>
        app.driver.executeScript(`return window.__keys.length === ${BURST} && window.__keys.every((k) => k.frame);`),
      { timeout: 60000, what: 'the burst drawn' },
    );
    const burst = await app.driver.executeScript('return window.__keys;');
    typing.stop();
    return {
      handlers: keys.map((k, i) => k.handled - pressed[i]),
      inPage: keys.map((k) => k.handled - k.down),
      frame: keys.map((k, i) => k.frame - pressed[i]),
      burst: burst.at(-1).frame - lastPressed,
      load,
      opened,
      memory,
      viewport: { width, height },
    };
  } finally {
    await app.stop();
  }
}

async function main() {
  const helpers = mkdtempSync(path.join(os.tmpdir(), 'orvane-bench-chat-'));
  const { type_keys: typeKeys } = compile(helpers, ['type_keys'], { type_keys: ['-lX11', '-lXtst'] });
  console.log(
    `chat benchmark: ${KEYS} keys typed ${KEY_GAP_MS} ms apart, a burst of ${BURST} keys ${BURST_GAP_MS} ms apart`,
  );
  console.log(conditions());
  const results = new Map();
  for (const count of LENGTHS) {
    const r = await runLength(count, typeKeys);
    results.set(count, r);
    const empty = results.get(0);
    const name = count === 0 ? 'empty conversation' : `${count} messages`;
    console.log(`\n${name}:`);
    // Each key's figure beside its goals: its own, and the empty conversation's times OVER_EMPTY.
    const keyRow = (what, values, goal, emptyValues) => {
      const m = median(values);
      const cap = emptyValues && median(emptyValues) * OVER_EMPTY;
      const met = m <= goal && (!emptyValues || m <= cap);
      const against = emptyValues ? ` and <= ${OVER_EMPTY}x empty (${cap.toFixed(1)} ms)` : '';
      console.log(`  ${what.padEnd(28)} ${figure(values)} ms   goal <= ${goal} ms${against}: ${verdict(met)}`);
    };
    keyRow('keydown to end of handlers', r.handlers, HANDLERS_MS, count && empty.handlers);
    keyRow('keydown to second frame', r.frame, FRAME_MS, count && empty.frame);
    console.log(`  (of the handlers, in the page from its keydown event: ${figure(r.inPage)} ms)`);
    if (!count) console.log(`  web process resident memory  ${r.memory.toFixed(0)} MiB`);
    console.log(
      `  burst: last key drawn after ${r.burst.toFixed(1)} ms   goal <= ${BURST_MS} ms: ${verdict(r.burst <= BURST_MS)}`,
    );
    if (count) {
      const goal = count === 10000 ? `   goal <= ${OPEN_10K_MS} ms: ${verdict(median(r.opened) <= OPEN_10K_MS)}` : '';
      console.log(`  opening to last message shown ${figure(r.opened, 0)} ms${goal}`);
      console.log(`  (of it, load_conversation_cmd through the bridge alone: ${r.load.toFixed(0)} ms)`);
      console.log(`  web process resident memory  ${r.memory.toFixed(0)} MiB`);
      if (COMPARED.includes(count)) {
        const mini = await miniBrowser(count, r.viewport);
        const faster = median(r.opened) <= median(mini.shown);
        console.log(
          `  MiniBrowser, the static page: shown after ${figure(mini.shown, 0)} ms; ours <= 1.0x: ${verdict(faster)}`,
        );
        console.log(
          `  MiniBrowser's web process ${mini.memory.toFixed(0)} MiB (viewport ${mini.viewport}, ours ${r.viewport.width}×${r.viewport.height}); ours <= it: ${verdict(r.memory <= mini.memory)}`,
        );
      }
    }
  }
}

await main();
