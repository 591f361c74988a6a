// Real pointer input on a test's own X display, through the X server's XTEST extension: the
// press goes through the toolkit as a user's would (WebDriver's actions are handed to the web
// view's page directly, so they never show what the toolkit itself does with a click).
import net from 'node:net';

const X_BUTTON_PRESS = 4;
const X_BUTTON_RELEASE = 5;
const X_MOTION = 6;

class XConnection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.#drain();
    });
  }

  // Hands each waiter the bytes it asked for, in order.
  #drain() {
    while (this.waiting.length > 0) {
      const { size, resolve } = this.waiting[0];
      const need = typeof size === 'function' ? size(this.buffer) : size;
      if (need === null || this.buffer.length < need) return;
      this.waiting.shift();
      resolve(this.buffer.subarray(0, need));
      this.buffer = this.buffer.subarray(need);
    }
  }

  read(size) {
    return new Promise((resolve) => {
      this.waiting.push({ size, resolve });
      this.#drain();
    });
  }

  // A reply of 32 bytes and more; events and errors that come first are skipped.
  async reply() {
    for (;;) {
      const head = await this.read(32);
      if (head[0] === 1) {
        const more = head.readUInt32LE(4) * 4;
        return more ? Buffer.concat([head, await this.read(more)]) : head;
      }
      if (head[0] === 0) throw new Error(`X error ${head[1]}`);
    }
  }
}

async function connect(display) {
  const number = /^:(\d+)/.exec(display)[1];
  const socket = net.connect(`/tmp/.X11-unix/X${number}`);
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  const x = new XConnection(socket);
  // Little-endian, protocol 11.0, no authorisation (the test's server takes local clients).
  const setup = Buffer.alloc(12);
  setup.write('l', 0);
  setup.writeUInt16LE(11, 2);
  socket.write(setup);
  const head = await x.read(8);
  if (head[0] !== 1) throw new Error('the X server refused the connection');
  await x.read(head.readUInt16LE(6) * 4);
  return x;
}

async function extensionOpcode(x, name) {
  const padded = Math.ceil(name.length / 4) * 4;
  const request = Buffer.alloc(8 + padded);
  request[0] = 98; // QueryExtension
  request.writeUInt16LE(2 + padded / 4, 2);
  request.writeUInt16LE(name.length, 4);
  request.write(name, 8, 'latin1');
  x.socket.write(request);
  const reply = await x.reply();
  if (!reply[8]) throw new Error(`the X server has no ${name} extension`);
  return reply[9];
}

function fakeInput(x, opcode, type, detail, rootX = 0, rootY = 0) {
  const request = Buffer.alloc(36);
  request[0] = opcode;
  request[1] = 2; // FakeInput
  request.writeUInt16LE(9, 2);
  request[4] = type;
  request[5] = detail;
  request.writeInt16LE(rootX, 24);
  request.writeInt16LE(rootY, 26);
  x.socket.write(request);
}

// Answers once the server has handled every request sent before it.
async function sync(x) {
  const request = Buffer.alloc(4);
  request[0] = 43; // GetInputFocus
  request.writeUInt16LE(1, 2);
  x.socket.write(request);
  await x.reply();
}

// Moves the pointer to the screen point (x, y) and clicks `button` there (1 left, 3 right).
export async function clickOnScreen(display, { x: screenX, y: screenY, button = 1 }) {
  const x = await connect(display);
  try {
    const xtest = await extensionOpcode(x, 'XTEST');
    fakeInput(x, xtest, X_MOTION, 0, Math.round(screenX), Math.round(screenY));
    fakeInput(x, xtest, X_BUTTON_PRESS, button);
    // The press is handled before the release is sent, as a hand's click comes in two.
    await sync(x);
    fakeInput(x, xtest, X_BUTTON_RELEASE, button);
    await sync(x);
  } finally {
    x.socket.destroy();
  }
}
