// Provider answers that could bring the gateway down or make it lie: answers nested far too
// deep, answers far too long, answers the client stopped waiting for. The gateway keeps
// serving, says what went wrong, and lets go of what the client no longer wants.
import '../../support/offline.mjs';
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';

import { anthropicMessage, deferred, openaiCompletion, startFakeProvider } from '../../support/fake_provider.mjs';
import { chatBody, memoryOf, readEvents, startGateway } from './gateway_harness.mjs';

const STYLES = [
  { name: 'anthropic', primary: 'anthropic/claude-test', vars: { ANTHROPIC_API_KEY: 'sk-ant-test' } },
  { name: 'openai', primary: 'openai/gpt-test', vars: { OPENAI_API_KEY: 'sk-openai-test' } },
];

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const deep = (levels) => `${'['.repeat(levels)}1${']'.repeat(levels)}`;
// About 55,000 levels, 330 KB: far past any real answer, deep enough to run a thread out of
// stack if anything copied it level by level.
const HOSTILE = deep(55000);
const JSON_HEADERS = { 'content-type': 'application/json' };

async function stillServes(gateway) {
  assert.equal(gateway.child.exitCode, null, 'the gateway is still running');
  assert.equal((await fetch(gateway.url, { method: 'OPTIONS' })).status, 401);
}

describe('answers nested too deep', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  const WHOLE = {
    anthropic: [
      [
        'a tool input',
        () =>
          JSON.stringify(
            anthropicMessage('', { content: [{ type: 'tool_use', id: 't', name: 'f', input: {} }] }),
          ).replace('"input":{}', `"input":{"x":${HOSTILE}}`),
      ],
      [
        'a usage',
        () => JSON.stringify(anthropicMessage('hi')).replace(/"usage":\{[^}]*\}/, `"usage":{"x":${HOSTILE}}`),
      ],
    ],
    openai: [
      ['a message', () => JSON.stringify(openaiCompletion('hi')).replace('"content":"hi"', `"content":${HOSTILE}`)],
    ],
  };
  const STREAMED = {
    anthropic: [
      ['a message_start message', [{ event: 'message_start', data: `{"type":"message_start","message":${HOSTILE}}` }]],
      [
        'a message_start usage',
        [{ event: 'message_start', data: `{"type":"message_start","message":{"id":"m","usage":{"x":${HOSTILE}}}}` }],
      ],
      [
        'a delta',
        [
          { event: 'message_start', data: '{"type":"message_start","message":{"id":"m"}}' },
          { event: 'content_block_delta', data: `{"type":"content_block_delta","index":0,"delta":${HOSTILE}}` },
        ],
      ],
    ],
    openai: [['a chunk', [{ data: `{"choices":${HOSTILE}}` }]]],
  };

  for (const style of STYLES) {
    test(`${style.name}: a whole answer nested too deep is a 502 naming the cause, and the gateway goes on`, async () => {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        for (const [what, text] of WHOLE[style.name]) {
          provider.reply(() => ({ text: text(), headers: JSON_HEADERS }));
          const res = await gateway.chat(chatBody('hi', { stream: false }));
          assert.equal(res.status, 502, what);
          const body = await res.json();
          assert.equal(
            body.error.message,
            `Provider ${style.name} answered with JSON nested deeper than 256 levels`,
            what,
          );
          await stillServes(gateway);
        }
      } finally {
        provider.reply(null);
        await gateway.stop();
      }
    });

    test(`${style.name}: a streamed event nested too deep ends the stream with an error naming the cause, and the gateway goes on`, async () => {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        for (const [what, events] of STREAMED[style.name]) {
          provider.reply(() => ({ events }));
          const { lines } = await readEvents(await gateway.chat(chatBody()));
          assert.ok(!lines.includes('[DONE]'), what);
          const error = JSON.parse(lines.at(-1)).error;
          assert.equal(error.message, `Provider ${style.name} sent an event nested deeper than 256 levels`, what);
          await stillServes(gateway);
        }
      } finally {
        provider.reply(null);
        await gateway.stop();
      }
    });
  }
});

describe('answers the client stops waiting for', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  test('a whole answer the client leaves ends its provider connection within 2 s', async () => {
    const gateway = await startGateway({ provider });
    const never = deferred();
    try {
      // The provider takes the request and never answers.
      provider.reply(() => never.promise);
      const clients = Array.from({ length: 3 }, () => new AbortController());
      const asked = provider.requests.length;
      const answers = clients.map((abort) =>
        fetch(gateway.url, {
          method: 'POST',
          headers: { Authorization: `Bearer ${gateway.token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(chatBody('hi', { stream: false })),
          signal: abort.signal,
        }).catch(() => 'left'),
      );
      while (provider.requests.length < asked + clients.length) await sleep(20);
      for (const abort of clients) abort.abort();
      assert.deepEqual(await Promise.all(answers), ['left', 'left', 'left']);
      const left = Date.now();
      const outcomes = await Promise.all(
        provider.requests
          .slice(asked)
          .map((request) => Promise.race([request.outcome, sleep(2000).then(() => 'still open')])),
      );
      assert.deepEqual(outcomes, ['aborted', 'aborted', 'aborted']);
      assert.ok(Date.now() - left < 2000);
      await stillServes(gateway);
    } finally {
      never.resolve({ json: anthropicMessage() });
      provider.reply(null);
      await gateway.stop();
    }
  });
});

describe('answers too long to take whole', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  // 100 MB of JSON text, past the 64 MiB a whole answer may take, sent a megabyte at a time.
  const MEGABYTE = 'a'.repeat(1000 * 1000);

  for (const style of STYLES) {
    test(`${style.name}: a 100 MB whole answer is a 502 naming the bound, never a cut answer, and the memory stays bounded`, async () => {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        let offered = 0;
        const pieces = Array.from({ length: 100 }, () => ({
          raw: MEGABYTE,
          before: async () => {
            offered += 1;
          },
        }));
        provider.reply(() => ({
          events: [{ raw: '{"id":"x","content":"' }, ...pieces, { raw: '"}' }],
          headers: JSON_HEADERS,
        }));
        const before = await memoryOf(gateway.child.pid);
        const res = await gateway.chat(chatBody('hi', { stream: false }));
        assert.equal(res.status, 502);
        const body = await res.json();
        assert.equal(body.error.message, `Provider ${style.name} answered with more than 67108864 bytes`);
        // The rest of the answer is never asked for.
        assert.equal(await provider.lastRequest().outcome, 'aborted');
        assert.ok(offered < 100, `${offered} MB were offered`);
        const { peak } = await memoryOf(gateway.child.pid);
        // The gathered answer is at most its bound, kept in a buffer at most twice that.
        assert.ok(
          peak - before.rss < 200 * 1024 * 1024,
          `peak grew by ${((peak - before.rss) / 1048576).toFixed(0)} MiB`,
        );
        await stillServes(gateway);
      } finally {
        provider.reply(null);
        await gateway.stop();
      }
    });
  }
});

describe('requests hidden in a chunked body', () => {
  test('a last chunk that does not end as it must is refused, and the request after it is never served', async () => {
    const provider = await startFakeProvider();
    const gateway = await startGateway({ provider });
    try {
      const head = `POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${gateway.token}\r\nContent-Type: application/json\r\n`;
      const body = JSON.stringify(chatBody('hi', { stream: false }));
      const hidden = `${head}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
      const chunk = `${Buffer.byteLength(body).toString(16)}\r\n${body}\r\n`;
      for (const ending of ['0\r\n\r', '0\r\n']) {
        const asked = provider.requests.length;
        const socket = net.connect(gateway.port, '127.0.0.1');
        let answer = '';
        socket.on('data', (d) => {
          answer += d;
        });
        const closed = new Promise((resolve) => socket.on('close', resolve));
        socket.on('error', () => {});
        socket.write(`${head}Transfer-Encoding: chunked\r\n\r\n${chunk}${ending}${hidden}`);
        await Promise.race([closed, sleep(3000)]);
        socket.destroy();
        assert.match(answer, /^HTTP\/1\.1 400 /, JSON.stringify(ending));
        assert.equal(answer.match(/HTTP\/1\.1 /g).length, 1, JSON.stringify(ending));
        assert.equal(provider.requests.length, asked, JSON.stringify(ending));
      }
    } finally {
      await gateway.stop();
      await provider.close();
    }
  });
});
