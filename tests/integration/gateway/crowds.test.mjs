// The gateway among many, slow and hostile local clients: the probe and authorised chats are
// still answered, stalled connections are closed, and refused bodies are never taken in.
import '../../support/offline.mjs';
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import { anthropicEvents, deferred, startFakeProvider } from '../../support/fake_provider.mjs';
import { chatBody, contentOf, memoryOf, readEvents, startGateway } from './gateway_harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A raw connection to the gateway; `whenClosed` settles once the gateway (or anything) closes
// it, `received` holds what the gateway wrote.
function connect(port) {
  const socket = net.connect(port, '127.0.0.1');
  socket.received = '';
  socket.on('data', (d) => {
    socket.received += d;
  });
  socket.on('error', () => {});
  socket.whenConnected = new Promise((resolve) => socket.once('connect', resolve));
  socket.whenClosed = new Promise((resolve) => socket.once('close', resolve));
  return socket;
}

// Connections that each start a request and then send one more header line every 2 s.
function slowHeaders(port, count) {
  return Array.from({ length: count }, (_, i) => {
    const socket = connect(port);
    socket.whenConnected.then(() => socket.write('POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n'));
    let line = 0;
    const timer = setInterval(() => socket.write(`X-Slow-${i}: ${line++}\r\n`), 2000);
    socket.whenClosed.then(() => clearInterval(timer));
    return socket;
  });
}

// Connections that are opened and then never send anything.
const idle = (port, count) => Array.from({ length: count }, () => connect(port));

// Waits until every socket has connected, or a few seconds have passed.
const settled = (sockets) => Promise.race([Promise.all(sockets.map((s) => s.whenConnected)), sleep(5000)]);

// The application's readiness probe: OPTIONS with the token, given up after 2 s as the
// application gives it up.
async function probe(gateway, auth = `Bearer ${gateway.token}`) {
  try {
    const res = await fetch(gateway.url, {
      method: 'OPTIONS',
      headers: { Authorization: auth },
      signal: AbortSignal.timeout(2000),
    });
    return res.status;
  } catch (error) {
    return `no answer: ${error.name}${error.cause?.code ? ` (${error.cause.code})` : ''}`;
  }
}

// Waits until the gateway has closed every socket (or gives up after `ms`); answers how many
// are still open.
async function openAfter(sockets, ms) {
  await Promise.race([Promise.all(sockets.map((s) => s.whenClosed)), sleep(ms)]);
  return sockets.filter((s) => !s.destroyed && s.readyState === 'open').length;
}

describe('crowds of local clients', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  const CROWDS = [
    ['140 connections that send one header line every 2 s', (port) => slowHeaders(port, 140)],
    ['2,000 idle connections', (port) => idle(port, 2000)],
  ];
  for (const [what, crowd] of CROWDS) {
    test(`with ${what} open, the probe and an authorised chat are answered`, async () => {
      const gateway = await startGateway({ provider });
      const sockets = crowd(gateway.port);
      try {
        await settled(sockets);
        await sleep(100);
        for (let i = 0; i < 3; i += 1) {
          assert.equal(await probe(gateway), 204);
          assert.equal(await probe(gateway, 'Bearer wrong'), 401);
        }
        provider.reply(null);
        const res = await gateway.chat(chatBody(), {});
        assert.equal(res.status, 200);
        assert.equal(contentOf((await readEvents(res)).lines), 'Hello, world');
      } finally {
        for (const socket of sockets) socket.destroy();
        await gateway.stop();
      }
    });
  }

  test('connections that stall are closed: idle ones, heads that never end, bodies that never end', async () => {
    const gateway = await startGateway({ provider });
    try {
      const idleOnes = idle(gateway.port, 20);
      const slowOnes = slowHeaders(gateway.port, 20);
      const stalledBody = connect(gateway.port);
      await stalledBody.whenConnected;
      stalledBody.write(
        `POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${gateway.token}\r\nContent-Length: 1000\r\n\r\n{"messages": [`,
      );
      // Each is given a few seconds (the body a little longer), never forever.
      assert.equal(await openAfter([...idleOnes, ...slowOnes, stalledBody], 20000), 0);
      assert.equal(await probe(gateway), 204);
    } finally {
      await gateway.stop();
    }
  });

  test('at the bound on open connections the oldest idle ones are closed first', async () => {
    // With few files allowed, the bound is low enough to reach here.
    const gateway = await startGateway({ provider, nofile: 512 });
    const sockets = [];
    try {
      for (let i = 0; i < 200; i += 1) {
        const socket = connect(gateway.port);
        sockets.push(socket);
        await socket.whenConnected;
      }
      assert.equal(await probe(gateway), 204);
      await sleep(200);
      const open = sockets.map((s) => !s.destroyed && s.readyState === 'open');
      const closed = open.indexOf(true);
      assert.ok(closed > 0, 'some connections were closed to make room');
      assert.ok(open.slice(closed).every(Boolean), `the closed ones are the oldest: ${open.map(Number).join('')}`);
    } finally {
      for (const socket of sockets) socket.destroy();
      await gateway.stop();
    }
  });

  test('two hundred streams at once each get their first token while all the others are still open', async () => {
    const gateway = await startGateway({ provider });
    const COUNT = 200;
    try {
      // Every answer sends its first text, then waits until all the clients have theirs.
      const allStarted = deferred();
      let started = 0;
      let lateAt = null;
      const events = anthropicEvents(['first', ' second']);
      provider.reply(() => ({
        events: events.map((step, i) =>
          i !== 4
            ? step
            : {
                ...step,
                before: async () => {
                  const timer = setTimeout(() => allStarted.resolve('late'), 10000);
                  if ((await allStarted.promise) === 'late') lateAt ??= started;
                  clearTimeout(timer);
                },
              },
        ),
      }));
      const results = await Promise.all(
        Array.from({ length: COUNT }, async () => {
          const res = await gateway.chat(chatBody());
          let counted = false;
          return readEvents(res, (data) => {
            if (!counted && data.includes('first')) {
              counted = true;
              started += 1;
              if (started === COUNT) allStarted.resolve('all');
            }
          });
        }),
      );
      assert.equal(lateAt, null, `only ${lateAt} of ${COUNT} streams had their first token in time`);
      for (const { lines, error } of results) {
        assert.equal(error, null);
        assert.equal(contentOf(lines), 'first second');
      }
    } finally {
      await gateway.stop();
    }
  });
});

test('a client that stops reading holds the provider back instead of filling the memory', async () => {
  const provider = await startFakeProvider();
  const gateway = await startGateway({ provider });
  try {
    // About 40 MB of answer, offered as fast as the provider can write it.
    const piece = 'x'.repeat(16 * 1024);
    const texts = Array.from({ length: 2500 }, () => piece);
    provider.reply(() => ({ events: anthropicEvents(texts) }));
    const before = await memoryOf(gateway.child.pid);
    const socket = net.connect(gateway.port, '127.0.0.1');
    await new Promise((resolve) => socket.once('connect', resolve));
    const body = JSON.stringify(chatBody());
    socket.write(
      `POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${gateway.token}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
    );
    socket.pause();
    await sleep(1500);
    const held = await memoryOf(gateway.child.pid);
    assert.ok(
      held.peak - before.peak < 24 * 1024 * 1024,
      `peak memory grew by ${Math.round((held.peak - before.peak) / 1024 / 1024)} MB`,
    );
    // Once the client reads again, the whole answer arrives.
    let received = 0;
    let tail = '';
    socket.on('data', (d) => {
      received += d.length;
      tail = (tail + d.toString('latin1')).slice(-64);
    });
    socket.resume();
    await Promise.race([
      new Promise((resolve) => socket.once('close', resolve)),
      (async () => {
        while (!tail.includes('data: [DONE]')) await sleep(50);
      })(),
      sleep(20000),
    ]);
    socket.destroy();
    assert.ok(received > texts.length * piece.length, `only ${received} bytes arrived`);
    assert.match(tail, /data: \[DONE\]/);
  } finally {
    await gateway.stop();
    await provider.close();
  }
});

describe('refused before the body', () => {
  let gateway;
  before(async () => {
    gateway = await startGateway();
  });
  after(async () => {
    await gateway.stop();
  });

  test('the token is checked from the headers: a refused request is never asked for its body', async () => {
    const cases = [
      ['Bearer wrong', 'HTTP/1.1 401 '],
      [`Bearer ${gateway.token}`, 'HTTP/1.1 100 Continue'],
    ];
    for (const [auth, expected] of cases) {
      const socket = connect(gateway.port);
      await socket.whenConnected;
      socket.write(
        `POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nAuthorization: ${auth}\r\nContent-Type: application/json\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n`,
      );
      for (let i = 0; i < 50 && !socket.received.includes('\r\n'); i += 1) await sleep(20);
      assert.ok(socket.received.startsWith(expected), `${auth}: ${JSON.stringify(socket.received)}`);
      socket.destroy();
    }
  });

  test('sixteen unauthenticated 31 MB bodies are refused without the memory growing', async () => {
    const before = await memoryOf(gateway.child.pid);
    const SIZE = 31 * 1024 * 1024;
    const piece = Buffer.alloc(1024 * 1024, 'x');
    const send = async () => {
      const socket = connect(gateway.port);
      await socket.whenConnected;
      socket.write(
        `POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\nContent-Type: application/json\r\nContent-Length: ${SIZE}\r\n\r\n`,
      );
      for (let sent = 0; sent < SIZE && !socket.destroyed && socket.writable; sent += piece.length) {
        if (!socket.write(piece))
          await Promise.race([new Promise((resolve) => socket.once('drain', resolve)), socket.whenClosed]);
      }
      await Promise.race([socket.whenClosed, sleep(10000)]);
      socket.destroy();
      return socket.received;
    };
    const answers = await Promise.all(Array.from({ length: 16 }, send));
    for (const answer of answers) assert.match(answer, /^HTTP\/1\.1 401 /);
    const afterwards = await memoryOf(gateway.child.pid);
    const grown = afterwards.peak - before.peak;
    assert.ok(grown < 48 * 1024 * 1024, `peak memory grew by ${Math.round(grown / 1024 / 1024)} MB`);
    assert.equal(await probe(gateway), 204);
  });
});
