// Drives the real application window through WebKitWebDriver: its own X server (Xvfb),
// a driver on a free port, a session that starts build/orvane-desktop with --automation
// (an automation build), temporary HOME and data folders, the application's standard output,
// standard error and exit status captured, and screenshots written to build/screenshots/
// (and, with ORVANE_LOOK_DIR=<folder>, each screenshot's look into that folder: look.mjs).
//
//   const app = await startApp();
//   const answer = await app.invoke('get_workspace_path');   // {ok} | {err}
//   await app.screenshot('home');
//   const { status, stderr } = await app.closeWindow();
//   await app.stop();                                        // always, in a finally
//
// A process that imports this module runs without any route beyond this machine (offline.mjs):
// the windows cannot reach the page's web-font hosts, loopback works as before.
import './offline.mjs';

import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { By, Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

import { BUILD_DIR, Harness, alive, tempHome } from './harness.mjs';
import { descendants, waitFor } from './processes.mjs';
import { decodePng } from './png.mjs';

export { BUILD_DIR, alive };
export { commandLine, descendants, waitFor } from './processes.mjs';
export const SCREENSHOT_DIR = path.join(BUILD_DIR, 'screenshots');

// In the page: whether a transition or finite animation is running (the endless loading rings
// do not count).
const MOVING = `document.getAnimations().some((a) => a.playState === 'running'
  && a.effect?.getComputedTiming().iterations !== Infinity)`;

// Folders in which the page's start gate is open: an agent configuration held and a wallet
// file written (through the headless back end, as the setup wizard would).
export async function setUpFolders({
  password = 'correct horse battery',
  model = 'anthropic/claude-sonnet-4-5',
  apiKey = 'sk-ant-test-key',
  name = 'Kavrel',
} = {}) {
  const folders = tempHome();
  const h = new Harness(folders);
  try {
    await h.ok('save_agent_config', { name, model, apiKey, agentId: null });
    await h.ok('import_wallet', { privateKey: `0x${'11'.repeat(32)}`, password });
  } finally {
    await h.close();
  }
  return { ...folders, password };
}

function killProcess(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

// An X server on a display number it picks itself (-displayfd), so parallel runs never clash.
export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
  });
  return { child, display, stop: () => killProcess(child) };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A launcher that WebKitWebDriver starts in place of the application: it records the
// application's pid, output and exit status in `dir`.
function writeLauncher(dir, binary) {
  const launcher = path.join(dir, 'launch-app.sh');
  const q = (s) => `'${s.replaceAll("'", "'\\''")}'`;
  writeFileSync(
    launcher,
    `#!/bin/sh
date +%s%3N > ${q(path.join(dir, 'app.started'))}
${q(binary)} "$@" >>${q(path.join(dir, 'app.stdout'))} 2>>${q(path.join(dir, 'app.stderr'))} &
pid=$!
echo $pid > ${q(path.join(dir, 'app.pid'))}
trap 'kill -TERM $pid 2>/dev/null' TERM INT
wait $pid
status=$?
echo $status > ${q(path.join(dir, 'app.status'))}.tmp && mv ${q(path.join(dir, 'app.status'))}.tmp ${q(path.join(dir, 'app.status'))}
exit $status
`,
  );
  chmodSync(launcher, 0o755);
  return launcher;
}

// An XPath literal for any text (concat() when it holds both kinds of quote).
function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  if (!text.includes('"')) return `"${text}"`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export class App {
  constructor(fields) {
    Object.assign(this, fields);
  }

  get stdout() {
    return this.#read('app.stdout');
  }

  get stderr() {
    return this.#read('app.stderr');
  }

  get pid() {
    const text = this.#read('app.pid').trim();
    return text ? Number(text) : undefined;
  }

  // Epoch milliseconds at which the launcher started the application.
  get startedAt() {
    const text = this.#read('app.started').trim();
    return text ? Number(text) : undefined;
  }

  get status() {
    const text = this.#read('app.status').trim();
    return text === '' ? undefined : Number(text);
  }

  #read(name) {
    const file = path.join(this.root, name);
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  // Calls a command through the page's bridge: {ok: result} or {err: text}.
  async invoke(cmd, args = {}) {
    return this.driver.executeAsyncScript(
      `const [cmd, args, done] = arguments;
       window.__orvane.invoke(cmd, args).then((ok) => done({ ok }), (err) => done({ err }));`,
      cmd,
      args,
    );
  }

  // Waits until the page has loaded and the bridge is there.
  async waitForPage(timeout = 20000) {
    await waitFor(
      async () =>
        this.driver.executeScript(
          'return document.readyState === "complete" && typeof window.__orvane?.invoke === "function";',
        ),
      { timeout, what: 'the page and its bridge' },
    );
  }

  // The page's visible text.
  async text() {
    return this.driver.executeScript('return document.body.innerText;');
  }

  // Waits until the page shows `text` (a text or a regular expression); answers the page text.
  async waitForText(text, { timeout = 20000 } = {}) {
    const test = (body) => (typeof text === 'string' ? body.includes(text) : text.test(body));
    return waitFor(
      async () => {
        const body = await this.text();
        return test(body) && body;
      },
      { timeout, what: `the page to show ${text}` },
    );
  }

  // Waits for the first element that the XPath expression finds and answers it.
  async element(xpath, { timeout = 20000 } = {}) {
    return waitFor(async () => (await this.driver.findElements(By.xpath(xpath)))[0], { timeout, what: xpath });
  }

  // Clicks the button whose text (blanks trimmed) is `label`, waiting until it is there and enabled.
  async clickButton(label, { within = '', timeout = 20000 } = {}) {
    const button = await waitFor(
      async () => {
        for (const candidate of await this.driver.findElements(
          By.xpath(`${within}//button[normalize-space()=${xpathText(label)}]`),
        )) {
          if ((await candidate.isDisplayed()) && (await candidate.isEnabled())) return candidate;
        }
        return undefined;
      },
      { timeout, what: `the button ${label}` },
    );
    // Centred first, so that a sticky bar or a notification at an edge does not take the click.
    await this.driver.executeScript("arguments[0].scrollIntoView({ block: 'center' });", button);
    await button.click();
    return button;
  }

  // The messages of the notifications shown over any part of `element`, once they have slid in.
  // The stack moves to follow the bars it leaves free as the page lays itself out, so a
  // notification still in the way after a moment's settling is the one reported.
  async notificationsOver(element, { settle = 2000 } = {}) {
    await this.waitForStill();
    const over = () =>
      this.driver.executeScript(
        `const box = arguments[0].getBoundingClientRect();
      return [...document.querySelectorAll('[data-toast-type]')]
        .filter((toast) => {
          const r = toast.getBoundingClientRect();
          return r.left < box.right && r.right > box.left && r.top < box.bottom && r.bottom > box.top;
        })
        .map((toast) => toast.innerText);`,
        element,
      );
    let found = await over();
    for (const end = Date.now() + settle; found.length > 0 && Date.now() < end; found = await over()) await sleep(50);
    return found;
  }

  // Scrolls the pane that holds `element` from its top to its end and answers, for each place
  // where the element's middle shows in the pane but something else is drawn there, what that is.
  async coveringAsScrolled(element, step = 8) {
    return this.driver.executeScript(
      `const [element, step] = arguments;
      let pane = element.parentElement;
      while (pane && !(pane.scrollHeight > pane.clientHeight && getComputedStyle(pane).overflowY !== 'visible')) {
        pane = pane.parentElement;
      }
      const found = [];
      for (let top = 0; pane && top <= pane.scrollHeight; top += step) {
        pane.scrollTop = top;
        const r = element.getBoundingClientRect();
        const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
        // Scrolled out of the pane's view: hidden, not covered.
        const view = pane.getBoundingClientRect();
        if (y < Math.max(0, view.top) || y >= Math.min(innerHeight, view.bottom)) continue;
        const shown = document.elementFromPoint(x, y);
        if (shown && !element.contains(shown)) found.push(pane.scrollTop + ': ' + (shown.innerText || shown.tagName).trim().slice(0, 30));
      }
      if (pane) pane.scrollTop = 0;
      return found;`,
      element,
      step,
    );
  }

  // Clicks the middle of `element` where it is on the screen, without scrolling it into view
  // first, as a user clicks what they see: whatever is drawn over that point takes the click.
  async clickWhereShown(element) {
    await this.driver.actions().move({ origin: element }).click().perform();
  }

  // Closes every notification shown, as a user clears them out of the way.
  async dismissNotifications() {
    await this.driver.executeScript(
      'document.querySelectorAll(\'button[aria-label="Close notification"]\').forEach((b) => b.click());',
    );
    await waitFor(async () => (await this.driver.findElements(By.css('[data-toast-type]'))).length === 0, {
      what: 'the notifications to close',
    });
  }

  // Presses `keys` one after another, as real key input to the focused element.
  async press(...keys) {
    await this.driver
      .actions()
      .sendKeys(...keys)
      .perform();
  }

  // Presses `key` with `modifier` (Key.SHIFT, Key.CONTROL) held down.
  async pressWith(modifier, key) {
    await this.driver.actions().keyDown(modifier).sendKeys(key).keyUp(modifier).perform();
  }

  // Answers the page's password prompt that starts the agent (shown by the chat workspace when a
  // wallet file is there but not unlocked) and waits until the agent runtime runs.
  async unlockAgent(password, { timeout = 30000 } = {}) {
    const field = await this.element("//form[@role='dialog']//input[@type='password']", { timeout });
    await field.sendKeys(password);
    await this.clickButton('OK', { within: "//form[@role='dialog']" });
    return waitFor(
      async () => {
        const answer = await this.invoke('get_agent_status');
        return answer.ok?.running === true && answer.ok;
      },
      { timeout, what: 'the agent runtime to run' },
    );
  }

  // Loads one of the page's router paths ("/marketplace") as if typed into the address bar.
  async open(routePath) {
    await this.driver.get(`orvane://localhost${routePath}`);
    await this.waitForPage();
  }

  // Waits until the page's router shows `pathname` (e.g. "/workspace").
  async waitForPath(pathname, timeout = 20000) {
    await waitFor(async () => (await this.driver.executeScript('return location.pathname;')) === pathname, {
      timeout,
      what: `the page to show ${pathname}`,
    });
  }

  // Waits until no transition or finite animation of the page is running (the endless
  // loading rings do not count), so that a screenshot shows where the page comes to rest.
  async waitForStill(timeout = 10000) {
    await waitFor(async () => this.driver.executeScript(`return !${MOVING};`), {
      timeout,
      what: 'the page to come to rest',
    });
  }

  // The texts on the page drawn with less contrast than they need against the colour behind
  // them (4.5:1; 3:1 for 24 px, or 18.66 px bold, and more), as the page computes its styles:
  // each text's colour over the fills of the boxes it sits in, translucent ones composited.
  // Pictographs (emoji) are not counted, nor disabled controls, nor text on a gradient or image.
  // Colours are judged at rest, in the same task that finds the page still: every colour glides
  // for 0.15 s when the theme changes, and one read on its way is neither theme's.
  async weakTexts() {
    return this.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const until = performance.now() + 5000;
      const moving = () => ${MOVING};
      const measure = () => {
        const rgba = (text) => {
          const m = /rgba?\\(([^)]*)\\)/.exec(text);
          if (!m) return null;
          const [r, g, b, a = 1] = m[1].split(/[\\s,/]+/).filter(Boolean).map(Number);
          return { r, g, b, a };
        };
        const over = (top, bottom) => {
          const mix = (t, b) => t * top.a + b * (1 - top.a);
          return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 };
        };
        const luminance = ({ r, g, b }) => [r, g, b]
          .map((v) => v / 255)
          .map((s) => (s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4))
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
        const ratio = (x, y) => {
          const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
          return (hi + 0.05) / (lo + 0.05);
        };
        // The colour behind an element: its own fill and its ancestors', the topmost first.
        const behind = (element) => {
          const layers = [];
          for (let e = element; e; e = e.parentElement) {
            const style = getComputedStyle(e);
            if (style.backgroundImage !== 'none') return null;
            const fill = rgba(style.backgroundColor);
            if (fill && fill.a > 0) {
              layers.push(fill);
              if (fill.a >= 1) break;
            }
          }
          return layers.reduceRight((below, layer) => over(layer, below), { r: 255, g: 255, b: 255, a: 1 });
        };
        const pictographs = /^[\\p{Extended_Pictographic}\\p{Emoji_Modifier}\\u200d\\ufe0f\\s]*$/u;
        const found = [];
        for (const element of document.body.querySelectorAll('*')) {
          if (['SCRIPT', 'STYLE', 'OPTION', 'svg'].includes(element.tagName) || element.closest('svg')) continue;
          if (element.getClientRects().length === 0 || element.closest(':disabled, [aria-disabled="true"]')) continue;
          const field = element.matches('input:not([type=checkbox]):not([type=radio]), textarea, select');
          const text = field
            ? element.value ?? ''
            : [...element.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
          if (!text || pictographs.test(text)) continue;
          const style = getComputedStyle(element);
          if (style.visibility !== 'visible') continue;
          const ground = behind(element);
          const colour = rgba(style.color);
          if (!ground || !colour) continue;
          const size = parseFloat(style.fontSize);
          const large = size >= 24 || (Number(style.fontWeight) >= 700 && size >= 18.66);
          const needs = large ? 3 : 4.5;
          const measured = ratio(over(colour, ground), ground);
          if (measured < needs) {
            found.push(text.slice(0, 40) + ' (' + element.tagName.toLowerCase() + '): '
              + measured.toFixed(2) + ':1, needs ' + needs + ':1');
          }
        }
        return found;
      };
      const settle = () => (moving() && performance.now() < until ? requestAnimationFrame(settle) : done(measure()));
      settle();`);
  }

  // Stores the page's theme ("light" or "dark") and reloads the page so that it starts in it.
  // The old document is marked, so that only the reloaded one counts; a script sent while the
  // old one unloads fails, and that only means "not yet".
  async useTheme(theme) {
    await this.driver.executeScript(
      'window.__orvaneThemeReload = true; localStorage.setItem("orvane-theme", arguments[0]); location.reload();',
      theme,
    );
    await waitFor(
      async () =>
        this.driver
          .executeScript(
            'return !window.__orvaneThemeReload && document.readyState === "complete"' +
              ' && document.documentElement.dataset.theme === arguments[0];',
            theme,
          )
          .catch(() => false),
      { what: 'the page to reload' },
    );
  }

  // Writes build/screenshots/<name>.png and answers the PNG bytes. With ORVANE_LOOK_DIR set,
  // also writes the page's look (look.mjs) into that folder, to compare with another build's.
  async screenshot(name) {
    // Where the page comes to rest (a theme's colour transitions over), two frames later, so
    // that what the page has just changed is painted as it ends up.
    await this.waitForStill().catch(() => {});
    await this.driver
      .executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
      )
      .catch(() => {});
    const png = Buffer.from(await this.driver.takeScreenshot(), 'base64');
    mkdirSync(SCREENSHOT_DIR, { recursive: true });
    writeFileSync(path.join(SCREENSHOT_DIR, `${name}.png`), png);
    if (process.env.ORVANE_LOOK_DIR) {
      const { takeLook } = await import('./look.mjs');
      await takeLook(this.driver, process.env.ORVANE_LOOK_DIR, name);
    }
    return png;
  }

  // Closes the window through the session and waits for the application to end.
  async closeWindow(timeout = 20000) {
    try {
      await this.driver.close();
    } catch {
      // The browser may end before the driver has answered.
    }
    await waitFor(() => this.status !== undefined, { timeout, what: 'the application to exit' });
    return { status: this.status, stdout: this.stdout, stderr: this.stderr };
  }

  // The processes the application has started (gateway, runtime, ...), read from /proc.
  children() {
    return alive(this.pid) ? descendants(this.pid) : [];
  }

  // Ends everything this helper started, whatever state it is in, and whatever the
  // application itself started and left running.
  async stop() {
    const family = this.children();
    if (this.driver) {
      // An unreferenced timer: it must not keep the test process alive once the quit has answered.
      await Promise.race([this.driver.quit().catch(() => {}), sleep(5000, undefined, { ref: false })]);
    }
    for (const pid of [this.pid, ...family]) {
      if (alive(pid)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended meanwhile
        }
      }
    }
    killProcess(this.driverProcess);
    killProcess(this.launcherProcess);
    this.xvfb?.stop();
  }
}

// Whether something listens on 127.0.0.1 at `port`.
function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

// Starts the application under WebDriver. options: { binary, args, home, data, env, cwd (the
// application's working folder), timeout, waitForBridge (default true: wait until the page's
// bridge is there), reattachable }.
// With `reattachable` the test starts the application itself, with WebKit's inspector server
// on, and the driver attaches to it; `app.reattach()` then opens a new session on the same
// window after the first one has ended (as a session does when its page's web process dies).
export async function startApp(options = {}) {
  const folders = options.home ? options : tempHome();
  const binary = options.binary ?? path.join(BUILD_DIR, 'orvane-desktop');
  const root = folders.root ?? path.dirname(folders.home);
  const app = new App({ root, home: folders.home, data: folders.data });
  try {
    app.xvfb = await startXvfb();
    const port = await freePort();
    app.driverLog = '';
    // The application inherits the driver's environment.
    const env = {
      ...process.env,
      DISPLAY: app.xvfb.display,
      HOME: folders.home,
      XDG_DATA_HOME: folders.data,
      XDG_CACHE_HOME: path.join(root, 'cache'),
      XDG_CONFIG_HOME: path.join(root, 'config'),
      ...(process.env.ORVANE_LOOK_DIR ? (await import('./look.mjs')).STILL_RENDERING : {}),
      ...(options.env ?? {}),
    };
    delete env.WAYLAND_DISPLAY;
    const driverArgs = [`--port=${port}`, '--host=127.0.0.1'];
    const launcher = writeLauncher(root, binary);
    const appArgs = ['--automation', ...(options.args ?? [])];
    if (options.reattachable) {
      const inspector = await freePort();
      app.launcherProcess = spawn(launcher, appArgs, {
        env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
        cwd: options.cwd,
        stdio: 'ignore',
      });
      await waitFor(() => listening(inspector), { what: "the application's inspector server" });
      driverArgs.push(`--target=127.0.0.1:${inspector}`);
    }
    // The driver starts the application in its own working folder.
    app.driverProcess = spawn('WebKitWebDriver', driverArgs, {
      env,
      cwd: options.cwd,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.driverProcess.stdout.on('data', (d) => {
      app.driverLog += d;
    });
    app.driverProcess.stderr.on('data', (d) => {
      app.driverLog += d;
    });
    const url = `http://127.0.0.1:${port}`;
    await waitFor(
      async () => {
        try {
          const response = await fetch(`${url}/status`);
          return response.ok;
        } catch {
          return false;
        }
      },
      { what: 'WebKitWebDriver' },
    );

    const capabilities = new Capabilities();
    // No browser name: WebKitWebDriver starts whatever binary the options name, or attaches to
    // the application already running.
    if (!options.reattachable) capabilities.set('webkitgtk:browserOptions', { binary: launcher, args: appArgs });
    app.reattach = async () => {
      // The driver lets go of a session that has ended only once it is told to.
      await app.driver?.quit().catch(() => {});
      app.driver = await WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    };
    await app.reattach();
    if (options.waitForBridge ?? true) await app.waitForPage(options.timeout);
    return app;
  } catch (error) {
    await app.stop();
    error.message += `\napplication stderr:\n${app.stderr}\ndriver:\n${app.driverLog ?? ''}`;
    throw error;
  }
}

// How many pixels of an 8-bit RGB or RGBA PNG (as WebDriver's screenshots are) differ from
// its most common colour, so a test can tell a drawn window from a blank one.
export function pngStats(png) {
  const { width, height, channels, pixels } = decodePng(png);
  const counts = new Map();
  for (let i = 0; i < pixels.length; i += channels) {
    const key = pixels.readUIntBE(i, 3);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  const common = Math.max(...counts.values());
  return { width, height, colours: counts.size, otherPixels: width * height - common };
}
