// What the gateway refuses, and how a provider's failures reach the client.
import '../../support/offline.mjs';
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import OpenAI from 'openai';

import { anthropicEvents, openaiEvents, startFakeProvider } from '../../support/fake_provider.mjs';
import { chatBody, freePort, readEvents, startGateway } from './gateway_harness.mjs';

const STYLES = [
  {
    name: 'anthropic',
    primary: 'anthropic/claude-test',
    vars: { ANTHROPIC_API_KEY: 'sk-ant-hidden-key' },
    key: 'sk-ant-hidden-key',
    events: anthropicEvents,
  },
  {
    name: 'openai',
    primary: 'openai/gpt-test',
    vars: { OPENAI_API_KEY: 'sk-openai-hidden-key' },
    key: 'sk-openai-hidden-key',
    events: openaiEvents,
  },
];

describe('refused by the gateway itself', () => {
  let provider;
  let gateway;
  before(async () => {
    provider = await startFakeProvider();
    gateway = await startGateway({ provider });
  });
  after(async () => {
    await gateway.stop();
    await provider.close();
  });

  test('the readiness probe is refused without the token and accepted with it', async () => {
    const probe = (headers) => fetch(gateway.url, { method: 'OPTIONS', headers });
    assert.equal((await probe({})).status, 401);
    assert.equal((await probe({ Authorization: 'Bearer wrong' })).status, 401);
    assert.equal((await probe({ Authorization: `Bearer ${gateway.token}` })).status, 204);
  });

  test('a chat without the right token is refused with a JSON error and never reaches the provider', async () => {
    const before = provider.requests.length;
    const cases = [
      null,
      '',
      gateway.token,
      `Basic ${gateway.token}`,
      `Bearer ${gateway.token}x`,
      `Bearer ${gateway.token.slice(0, -1)}`,
      `Bearer  ${gateway.token}`,
      'Bearer ',
    ];
    for (const auth of cases) {
      const res = await gateway.chat(chatBody(), { auth });
      assert.equal(res.status, 401, `Authorization ${JSON.stringify(auth)}`);
      assert.match(res.headers.get('content-type'), /^application\/json/);
      const body = await res.json();
      assert.equal(typeof body.error.message, 'string');
      assert.ok(!JSON.stringify(body).includes(gateway.token));
    }
    assert.equal(provider.requests.length, before);
  });

  test('the scheme of the token is read in any case', async () => {
    for (const scheme of ['Bearer', 'bearer', 'BEARER']) {
      const res = await gateway.chat(chatBody(), { auth: `${scheme} ${gateway.token}` });
      assert.equal(res.status, 200, scheme);
      await res.text();
    }
  });

  const MALFORMED = [
    ['a body that is not JSON', '{"model": "viruzuvi:main", "messages": ['],
    ['an empty body', ''],
    ['a JSON array', '[]'],
    ['no messages', '{"model": "viruzuvi:main", "stream": true}'],
    ['an empty message list', '{"messages": [], "stream": true}'],
    ['messages that are a text', '{"messages": "hi", "stream": true}'],
    ['a message without a role', '{"messages": [{"content": "hi"}], "stream": true}'],
    ['a content that is a number', '{"messages": [{"role": "user", "content": 5}], "stream": true}'],
    ['a model that is a number', '{"model": 5, "messages": [{"role": "user", "content": "hi"}], "stream": true}'],
    ['a stream flag that is a text', '{"messages": [{"role": "user", "content": "hi"}], "stream": "yes"}'],
  ];

  test('a malformed request is answered 400 with a text saying what is wrong, and nothing is sent on', async () => {
    const before = provider.requests.length;
    for (const [what, raw] of MALFORMED) {
      const res = await gateway.chat(undefined, { raw });
      assert.equal(res.status, 400, what);
      assert.match(res.headers.get('content-type'), /^text\/plain/, what);
      const text = await res.text();
      assert.ok(text.trim().length > 0, what);
    }
    assert.equal(provider.requests.length, before);
  });

  test('requests sent ahead on one connection are each answered in turn, refused ones and the chat after them', async () => {
    const request = (body) =>
      `POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${gateway.token}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    const socket = net.connect(gateway.port, '127.0.0.1');
    await new Promise((resolve) => socket.once('connect', resolve));
    let received = '';
    socket.on('data', (d) => {
      received += d.toString('latin1');
    });
    socket.write(request('not json') + request('{"messages": 5}') + request(JSON.stringify(chatBody())));
    const started = Date.now();
    while (!received.includes('0\r\n\r\n') && Date.now() - started < 10000) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    socket.destroy();
    const statuses = [...received.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => Number(m[1]));
    assert.deepEqual(statuses, [400, 400, 200], received);
    assert.match(received, /data: \[DONE\]/);
  });
});

test('a body nested deeper than any request needs is refused, and the gateway goes on', async () => {
  const provider = await startFakeProvider();
  const deep = `{"messages": [{"role": "user", "content": "hi"}], "x": ${'['.repeat(100000)}${']'.repeat(100000)}}`;
  try {
    for (const style of STYLES) {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        const res = await gateway.chat(undefined, { raw: deep });
        assert.equal(res.status, 400, style.name);
        assert.match(await res.text(), /nested deeper than 256 levels/, style.name);
        assert.equal((await fetch(gateway.url, { method: 'OPTIONS' })).status, 401, style.name);
      } finally {
        await gateway.stop();
      }
    }
    assert.equal(provider.requests.length, 0);
  } finally {
    await provider.close();
  }
});

describe('provider failures', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  for (const style of STYLES) {
    test(`${style.name}: a refusal of the key becomes a clear error status without the key in it`, async () => {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        // The provider quotes the key back, as some do.
        provider.reply(() => ({
          status: 401,
          json: { type: 'error', error: { type: 'authentication_error', message: `invalid api key ${style.key}` } },
        }));
        const res = await gateway.chat(chatBody());
        assert.equal(res.status, 502);
        const text = await res.text();
        assert.match(text, new RegExp(`Provider ${style.name} answered status 401`));
        assert.match(text, /invalid api key/);
        assert.ok(!text.includes(style.key), text);
      } finally {
        await gateway.stop();
      }
    });

    test(`${style.name}: a stream that drops mid-answer ends with an error event and no [DONE]`, async () => {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        const events = style.events(['one', ' two', ' three']);
        provider.reply(() => ({ events: [...events.slice(0, 4), { drop: true }] }));
        const res = await gateway.chat(chatBody());
        assert.equal(res.status, 200);
        const { lines, error } = await readEvents(res);
        assert.ok(error, 'the body must break off rather than end as if complete');
        assert.ok(!lines.includes('[DONE]'));
        const last = JSON.parse(lines.at(-1));
        assert.match(last.error.message, new RegExp(`Provider ${style.name} broke off the answer`));
        assert.ok(lines.slice(0, -1).some((line) => JSON.parse(line).choices?.[0]?.delta?.content === 'one'));
      } finally {
        await gateway.stop();
      }
    });
  }

  test('an error event inside an anthropic stream ends it with that error and no [DONE]', async () => {
    const gateway = await startGateway({ provider });
    try {
      const events = anthropicEvents(['partial']);
      provider.reply(() => ({
        events: [
          ...events.slice(0, 4),
          { event: 'error', data: { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } } },
        ],
      }));
      const { lines, error } = await readEvents(await gateway.chat(chatBody()));
      assert.ok(error);
      assert.ok(!lines.includes('[DONE]'));
      assert.match(JSON.parse(lines.at(-1)).error.message, /Overloaded \(overloaded_error\)/);
    } finally {
      await gateway.stop();
    }
  });

  test('a stream that ends without its end marker is not passed off as complete', async () => {
    for (const style of STYLES) {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        provider.reply(() => ({ events: style.events(['cut']).slice(0, -1) }));
        const { lines, error } = await readEvents(await gateway.chat(chatBody()));
        assert.ok(error, style.name);
        assert.ok(!lines.includes('[DONE]'), style.name);
        assert.match(JSON.parse(lines.at(-1)).error.message, /ended the stream before the answer was complete/);
      } finally {
        await gateway.stop();
      }
    }
  });

  test('a provider line that never ends is cut off instead of filling the memory', async () => {
    const gateway = await startGateway({ provider });
    try {
      provider.reply(() => ({
        events: [...anthropicEvents().slice(0, 1), { raw: `data: "${'x'.repeat(9 * 1024 * 1024)}` }],
      }));
      const { lines, error } = await readEvents(await gateway.chat(chatBody()));
      assert.ok(error);
      assert.match(JSON.parse(lines.at(-1)).error.message, /Provider anthropic sent a line longer than/);
    } finally {
      await gateway.stop();
    }
  });

  test('a provider that cannot be reached gives 502 naming it', async () => {
    const closed = await freePort();
    const unreachable = { env: () => ({ ANTHROPIC_BASE_URL: `http://127.0.0.1:${closed}` }) };
    const gateway = await startGateway({ provider: unreachable });
    try {
      const res = await gateway.chat(chatBody());
      assert.equal(res.status, 502);
      assert.match(res.headers.get('content-type'), /^application\/json/);
      const { error } = await res.json();
      assert.match(error.message, /Provider anthropic could not be reached/);
      assert.equal(error.type, 'upstream_error');
    } finally {
      await gateway.stop();
    }
  });

  test('a missing key or an unknown provider is reported, not sent', async () => {
    const before = provider.requests.length;
    const cases = [
      [{ primary: 'openai/gpt-test', vars: {} }, /No API key for provider openai: OPENAI_API_KEY is not set/],
      [{ primary: 'mystery/model', vars: { MYSTERY_API_KEY: 'k' } }, /Provider "mystery" is not supported/],
      [{ primary: 'no-slash', vars: {} }, /expected "provider\/model"/],
    ];
    for (const [options, expected] of cases) {
      const gateway = await startGateway({
        provider: { env: () => ({ ...provider.env(), OPENAI_API_KEY: '' }) },
        ...options,
      });
      try {
        const res = await gateway.chat(chatBody());
        assert.ok(res.status >= 400, options.primary);
        assert.match(await res.text(), expected);
      } finally {
        await gateway.stop();
      }
    }
    assert.equal(provider.requests.length, before);
  });
});

describe('provider refusals as the official OpenAI SDK sees them', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  const STYLES = [
    {
      name: 'anthropic',
      primary: 'anthropic/claude-test',
      vars: { ANTHROPIC_API_KEY: 'sk-ant-k' },
      body: (status, type, message) => ({ type: 'error', error: { type, message } }),
    },
    {
      name: 'openai',
      primary: 'openai/gpt-test',
      vars: { OPENAI_API_KEY: 'sk-oa-k' },
      body: (status, type, message) => ({ error: { message, type, param: null, code: `code_${status}` } }),
    },
  ];
  // provider status, its error type, what the client gets, and whether the SDK may retry.
  const CASES = [
    [400, 'invalid_request_error', 400, false],
    [404, 'not_found_error', 404, false],
    [413, 'request_too_large', 413, false],
    [422, 'invalid_request_error', 422, false],
    [429, 'rate_limit_error', 429, true],
    [401, 'authentication_error', 502, false],
    [403, 'permission_error', 502, false],
    [500, 'api_error', 502, true],
  ];

  for (const style of STYLES) {
    test(`${style.name}: each refusal keeps its meaning, with the provider's reason and Retry-After`, async () => {
      const gateway = await startGateway({ provider, primary: style.primary, vars: style.vars });
      try {
        for (const [status, type, expected, retried] of CASES) {
          const message = `refused with ${status}`;
          provider.reply(() => ({ status, json: style.body(status, type, message), headers: { 'retry-after': '0' } }));
          const before = provider.requests.length;
          // Two retries are allowed: only a refusal that may be retried uses them.
          const sdk = new OpenAI({
            apiKey: gateway.token,
            baseURL: `http://127.0.0.1:${gateway.port}/v1`,
            maxRetries: 2,
          });
          const error = await sdk.chat.completions
            .create({ model: 'viruzuvi:main', messages: [{ role: 'user', content: 'Hi' }], stream: true })
            .then(
              () => null,
              (e) => e,
            );
          const what = `${style.name} ${status}`;
          assert.ok(error instanceof OpenAI.APIError, what);
          assert.equal(error.status, expected, what);
          assert.equal(provider.requests.length - before, retried ? 3 : 1, what);
          assert.match(
            error.error.message,
            new RegExp(`^Provider ${style.name} answered status ${status}: ${message}`),
            what,
          );
          assert.equal(typeof error.error.type, 'string', what);
          assert.ok('code' in error.error, what);
          if (expected === 502) assert.notEqual(error.error.type, 'authentication_error', what);
          else assert.equal(error.error.type, type, what);
          if (expected !== 502) assert.equal(error.error.code, style.name === 'openai' ? `code_${status}` : null, what);
          if (status === 429) assert.equal(error.headers.get('retry-after'), '0', what);
        }
      } finally {
        await gateway.stop();
      }
    });
  }
});
