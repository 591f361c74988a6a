// A small client of WebKitGTK's remote inspector: a program started with
// WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT lists its inspectable pages on that port, and each
// page speaks WebKit's inspector protocol over a WebSocket. Connecting attaches the inspector to
// the page (and costs it memory), so a reader connects only once what it measures has happened:
// the page's performance entries keep the times it recorded before.
import { createRequire } from 'node:module';
import path from 'node:path';

// `ws` comes with selenium-webdriver in the tests' packages; node 20 has no WebSocket client.
const require = createRequire(path.resolve(import.meta.dirname, '../../tests/package.json'));
const WebSocket = require('ws');

const TIMEOUT_MS = 10000;

function withTimeout(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`the inspector did not answer ${what}`)), TIMEOUT_MS);
    }),
  ]).finally(() => clearTimeout(timer));
}

// The inspectable pages the server lists: their socket path and their address.
async function listPages(port) {
  const response = await fetch(`http://127.0.0.1:${port}/`);
  const html = await response.text();
  const pages = [];
  const row = /class="targeturl">([^<]*)<\/div>[\s\S]*?(\/socket\/\d+\/\d+\/WebPage)/g;
  for (const match of html.matchAll(row)) pages.push({ url: match[1], socket: match[2] });
  return pages;
}

export class InspectedPage {
  #socket;
  #targetId;
  #nextId = 1;
  #pending = new Map();
  #listeners = new Map();

  // Connects to the page whose address starts with `origin`, once the server lists it.
  static async connect(port, origin) {
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
      const pages = await listPages(port).catch(() => []);
      const page = pages.find((p) => p.url.startsWith(origin));
      if (page) return new InspectedPage().#open(`ws://127.0.0.1:${port}${page.socket}`);
      if (Date.now() > deadline) {
        throw new Error(`no inspectable page at ${origin} (listed: ${pages.map((p) => p.url).join(', ') || 'none'})`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  async #open(address) {
    this.#socket = new WebSocket(address);
    const target = new Promise((resolve, reject) => {
      this.#socket.on('error', reject);
      this.#socket.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
          this.#targetId = message.params.targetInfo.targetId;
          resolve();
        } else if (message.method === 'Target.dispatchMessageFromTarget') {
          this.#receive(JSON.parse(message.params.message));
        }
      });
    });
    await withTimeout(target, 'with the page target');
    return this;
  }

  #receive(message) {
    if (message.id !== undefined) {
      const waiting = this.#pending.get(message.id);
      this.#pending.delete(message.id);
      if (!waiting) return;
      if (message.error) waiting.reject(new Error(`${waiting.method}: ${message.error.message}`));
      else waiting.resolve(message.result);
      return;
    }
    for (const listener of this.#listeners.get(message.method) ?? []) listener(message.params);
  }

  // Sends one command to the page and answers its result.
  send(method, params = {}) {
    const id = this.#nextId++;
    const answer = new Promise((resolve, reject) => this.#pending.set(id, { resolve, reject, method }));
    this.#socket.send(
      JSON.stringify({
        id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: this.#targetId, message: JSON.stringify({ id, method, params }) },
      }),
    );
    return withTimeout(answer, method);
  }

  on(event, listener) {
    if (!this.#listeners.has(event)) this.#listeners.set(event, []);
    this.#listeners.get(event).push(listener);
  }

  // The parameters of the next such event.
  once(event) {
    return withTimeout(
      new Promise((resolve) => {
        let done = false;
        this.on(event, (params) => {
          if (!done) resolve(params);
          done = true;
        });
      }),
      event,
    );
  }

  // The value of a script expression evaluated in the page (JSON-serialisable values only).
  async evaluate(expression) {
    const { result, wasThrown } = await this.send('Runtime.evaluate', { expression, returnByValue: true });
    if (wasThrown) throw new Error(`the page threw: ${result.description ?? result.value}`);
    return result.value;
  }

  close() {
    this.#socket?.terminate();
  }
}
