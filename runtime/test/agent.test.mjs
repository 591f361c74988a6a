import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as net from 'node:net';
import * as path from 'node:path';
import { RuntimeProcess, memoryServer } from './support/runtime.mjs';
import { startFakeProvider } from './support/fake_provider.mjs';

const USER = { id: 'desktop-user' };
// The Anthropic SDK sends its key as x-api-key or, in newer releases, as a bearer token.
const anthropicKey = (h) => h['x-api-key'] ?? h.authorization?.replace(/^Bearer /, '');

async function withProvider(reply, fn) {
  const provider = await startFakeProvider(reply);
  try {
    await fn(provider);
  } finally {
    await provider.close();
  }
}

// A runtime whose provider answers "reply 1", "reply 2", ... in turn.
async function withNumberedReplies(fn) {
  let n = 0;
  await withProvider(
    () => ({ text: `reply ${++n}` }),
    async (provider) => {
      const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
      try {
        await fn(rt, provider);
      } finally {
        await rt.shutdown();
      }
    },
  );
}

test('keeps the conversation across send calls of one process', async () => {
  let n = 0;
  await withProvider(
    () => ({ text: `reply ${++n}` }),
    async (provider) => {
      const rt = new RuntimeProcess({
        env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl },
        apiKey: 'sk-ant-from-config',
      });
      try {
        assert.deepEqual(await rt.call('send', { text: 'hello', user: USER }), { text: 'reply 1' });
        assert.deepEqual(await rt.call('send', { text: 'and again', user: USER }), { text: 'reply 2' });
        const [first, second] = provider.requests;
        assert.equal(anthropicKey(first.headers), 'sk-ant-from-config');
        assert.equal(first.body.model, 'claude-test');
        assert.match(first.body.system, new RegExp(rt.workspace.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
        assert.deepEqual(second.body.messages, [
          { role: 'user', content: 'hello' },
          { role: 'assistant', content: [{ type: 'text', text: 'reply 1' }] },
          { role: 'user', content: 'and again' },
        ]);
      } finally {
        await rt.shutdown();
      }
    },
  );
});

test("answers a message with a conversation's turns from them alone, leaving its own chat as it was", async () => {
  await withNumberedReplies(async (rt, provider) => {
    await rt.call('send', { text: 'in the chat', user: USER });
    const history = [
      { role: 'user', text: 'my secret word is PINEAPPLE' },
      { role: 'assistant', text: 'noted' },
    ];
    assert.deepEqual(await rt.call('send', { history, text: 'what is it?', user: USER }), { text: 'reply 2' });
    assert.deepEqual(await rt.call('send', { history: [], text: 'and now?', user: USER }), { text: 'reply 3' });
    await rt.call('send', { text: 'back in the chat', user: USER });
    const [, withTurns, withNone, chat] = provider.requests.map((r) => r.body.messages);
    assert.deepEqual(withTurns, [
      { role: 'user', content: 'my secret word is PINEAPPLE' },
      { role: 'assistant', content: [{ type: 'text', text: 'noted' }] },
      { role: 'user', content: 'what is it?' },
    ]);
    assert.deepEqual(withNone, [{ role: 'user', content: 'and now?' }]);
    assert.deepEqual(chat, [
      { role: 'user', content: 'in the chat' },
      { role: 'assistant', content: [{ type: 'text', text: 'reply 1' }] },
      { role: 'user', content: 'back in the chat' },
    ]);
    const refused = await rt.request('send', { history: [{ role: 'system', text: 'x' }], text: 'hi', user: USER });
    assert.match(refused.error, /^Parameter `history` must be a list of turns/);
  });
});

test("keeps each conversation's session, started from its stored turns, for as long as it runs", async () => {
  await withNumberedReplies(async (rt, provider) => {
    const stored = [
      { role: 'user', text: 'hello there' },
      { role: 'assistant', text: 'hi' },
    ];
    const send = (conversationId, history, text) => rt.call('send', { conversationId, history, text, user: USER });
    await send('c1', stored, 'Analyze this file: /tmp/report.pdf');
    // The desktop stored neither turn of the analysis: its stored turns are as before.
    await send('c1', stored, 'which file was it?');
    await send('c2', [], 'and here?');
    const [, analysed, other] = provider.requests.map((r) => r.body.messages);
    assert.deepEqual(analysed, [
      { role: 'user', content: 'hello there' },
      { role: 'assistant', content: [{ type: 'text', text: 'hi' }] },
      { role: 'user', content: 'Analyze this file: /tmp/report.pdf' },
      { role: 'assistant', content: [{ type: 'text', text: 'reply 1' }] },
      { role: 'user', content: 'which file was it?' },
    ]);
    assert.deepEqual(other, [{ role: 'user', content: 'and here?' }]);
  });
});

test('reaches each provider by the part of the model before the first slash', async () => {
  await withProvider(
    () => ({ text: 'hi' }),
    async (provider) => {
      const cases = [
        {
          model: 'anthropic/claude-sonnet-4-5',
          style: 'anthropic',
          sent: 'claude-sonnet-4-5',
          auth: (h) => anthropicKey(h) === 'k1',
        },
        { model: 'openai/gpt-4o', style: 'openai', sent: 'gpt-4o', auth: (h) => h.authorization === 'Bearer k1' },
        {
          model: 'openrouter/anthropic/claude-3.5-sonnet',
          style: 'openai',
          sent: 'anthropic/claude-3.5-sonnet',
          auth: (h) => h.authorization === 'Bearer k1',
        },
        { model: 'ollama/llama3', style: 'openai', sent: 'llama3', auth: () => true },
      ];
      const env = {
        ANTHROPIC_BASE_URL: provider.anthropicBaseUrl,
        OPENAI_BASE_URL: provider.openaiBaseUrl,
        OPENROUTER_BASE_URL: `${provider.anthropicBaseUrl}/api/v1`,
        OLLAMA_HOST: `127.0.0.1:${provider.port}`,
      };
      for (const c of cases) {
        const before = provider.requests.length;
        const rt = new RuntimeProcess({ model: c.model, apiKey: 'k1', env });
        try {
          assert.deepEqual(await rt.call('send', { text: 'hello', user: USER }), { text: 'hi' }, c.model);
        } finally {
          await rt.shutdown();
        }
        const req = provider.requests[before];
        assert.equal(req.style, c.style, c.model);
        assert.equal(req.body.model, c.sent, c.model);
        assert.ok(c.auth(req.headers), `${c.model}: ${JSON.stringify(req.headers)}`);
        if (c.style === 'openai') assert.equal(req.body.messages[0].role, 'system', c.model);
      }
      assert.equal(provider.requests[2].url, '/api/v1/chat/completions');
      assert.equal(provider.requests[3].url, '/v1/chat/completions');
    },
  );
});

test('answers a provider failure with a clear error and keeps the conversation sound', async () => {
  let n = 0;
  await withProvider(
    () => (++n === 2 ? { status: 401, error: 'invalid x-api-key' } : { text: `reply ${n}` }),
    async (provider) => {
      const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
      try {
        await rt.call('send', { text: 'one', user: USER });
        const failed = await rt.request('send', { text: 'lost', user: USER });
        assert.match(failed.error, /^Model request to anthropic failed: 401/);
        assert.match(failed.error, /invalid x-api-key/);
        assert.deepEqual(await rt.call('send', { text: 'three', user: USER }), { text: 'reply 3' });
        assert.deepEqual(
          provider.requests[2].body.messages.map((m) => m.role),
          ['user', 'assistant', 'user'],
          'the failed turn left nothing in the history',
        );
        assert.equal(provider.requests[2].body.messages[2].content, 'three');
      } finally {
        await rt.shutdown();
      }
    },
  );
});

test('answers an error when the provider cannot be reached or no key is set', async () => {
  const closed = await new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
  const cases = [
    {
      model: 'openai/gpt-4o',
      apiKey: 'k',
      env: { OPENAI_BASE_URL: `http://127.0.0.1:${closed}/v1` },
      error: /^Model request to openai failed: Connection error/,
    },
    { model: 'openai/gpt-4o', apiKey: '', env: {}, error: /^No API key configured for provider openai$/ },
    { model: 'mistral-without-provider', apiKey: 'k', env: {}, error: /^Model must be given as provider\/model/ },
    { model: 'acme/model-1', apiKey: 'k', env: {}, error: /^Unknown model provider "acme"/ },
  ];
  for (const c of cases) {
    const rt = new RuntimeProcess(c);
    try {
      const answer = await rt.request('send_stream', { text: 'hello', user: USER });
      assert.match(answer.error ?? '', c.error, c.model);
      assert.deepEqual((await rt.call('list_distros')).distros.length, 4, 'still serving after the failure');
    } finally {
      await rt.shutdown();
    }
  }
});

test('send_stream takes the model given with the request', async () => {
  await withProvider(
    () => ({ text: 'ok' }),
    async (provider) => {
      const rt = new RuntimeProcess({
        env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl, OPENAI_BASE_URL: provider.openaiBaseUrl },
      });
      try {
        await rt.call('send_stream', { model: 'claude-haiku-4', text: 'a', user: USER });
        await rt.call('send_stream', { model: 'openai/gpt-4o', text: 'b', user: USER });
        await rt.call('send_stream', { text: 'c', user: USER });
        assert.deepEqual(
          provider.requests.map((r) => [r.style, r.body.model]),
          [
            ['anthropic', 'claude-haiku-4'],
            ['openai', 'gpt-4o'],
            ['anthropic', 'claude-test'],
          ],
        );
      } finally {
        await rt.shutdown();
      }
    },
  );
});

test('refuses an empty message before asking the provider', async () => {
  await withProvider(
    () => ({ text: 'never' }),
    async (provider) => {
      const rt = new RuntimeProcess({ env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl } });
      try {
        for (const [method, text] of [
          ['send', ''],
          ['send_stream', ' \n\t '],
        ]) {
          const answer = await rt.request(method, { text, user: USER });
          assert.equal(answer.error, 'The message is empty; nothing was sent', `${method} ${JSON.stringify(text)}`);
        }
        assert.equal(provider.requests.length, 0);
      } finally {
        await rt.shutdown();
      }
    },
  );
});

test('ends a turn with a clear error when the provider never answers, without retrying', async () => {
  await withProvider(
    ({ body }) => ({ hang: body.messages.at(-1).content === 'before headers' ? 'headers' : 'body' }),
    async (provider) => {
      const cases = [
        { model: 'anthropic/claude-test', text: 'before headers', provider: 'anthropic' },
        { model: 'anthropic/claude-test', text: 'after headers', provider: 'anthropic' },
        { model: 'openai/gpt-4o', text: 'before headers', provider: 'openai' },
      ];
      for (const c of cases) {
        const before = provider.requests.length;
        const rt = new RuntimeProcess({
          model: c.model,
          env: {
            ANTHROPIC_BASE_URL: provider.anthropicBaseUrl,
            OPENAI_BASE_URL: provider.openaiBaseUrl,
            ORVANE_PROVIDER_TIMEOUT_MS: '1500',
          },
        });
        try {
          const answer = await rt.request('send', { text: c.text, user: USER });
          assert.equal(
            answer.error,
            `Model request to ${c.provider} failed: no answer within 1.5 s`,
            `${c.model} ${c.text}`,
          );
          assert.equal(provider.requests.length - before, 1, 'the request was not sent again');
          assert.equal((await rt.call('list_distros')).distros.length, 4, 'still serving after the time-out');
        } finally {
          await rt.shutdown();
        }
      }
    },
  );
});

test('still tries an overloaded provider again within the bound', async () => {
  let n = 0;
  await withProvider(
    () => (++n === 1 ? { status: 529, error: 'Overloaded' } : { text: 'made it' }),
    async (provider) => {
      const rt = new RuntimeProcess({
        env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl, ORVANE_PROVIDER_TIMEOUT_MS: '20000' },
      });
      try {
        assert.deepEqual(await rt.call('send', { text: 'hello', user: USER }), { text: 'made it' });
        assert.equal(provider.requests.length, 2);
      } finally {
        await rt.shutdown();
      }
    },
  );
});

test('refuses a 200 answer that is not a well-formed message, naming the provider and what came', async () => {
  const html = '<!DOCTYPE html>\n<html><body><h1>Service   Unavailable</h1>' + 'x'.repeat(500) + '</body></html>';
  const cases = [
    {
      model: 'anthropic/claude-test',
      reply: { raw: html, contentType: 'text/html' },
      error:
        /^Model request to anthropic failed: the answer is not a well-formed message: <!DOCTYPE html> <html><body><h1>Service Unavailable<\/h1>x+…$/,
    },
    {
      model: 'anthropic/claude-test',
      reply: { raw: '{}' },
      error: /^Model request to anthropic failed: the answer is not a well-formed message: \{\}$/,
    },
    {
      model: 'anthropic/claude-test',
      reply: { raw: '{"type":"message","content":[{"type":"text"}]}' },
      error:
        /^Model request to anthropic failed: the answer is not a well-formed message: \{"type":"message","content":\[\{"type":"text"\}\]\}$/,
    },
    {
      model: 'openai/gpt-4o',
      reply: { raw: html, contentType: 'text/html' },
      error: /^Model request to openai failed: the answer is not a well-formed message: <!DOCTYPE html>/,
    },
    {
      model: 'openai/gpt-4o',
      reply: { raw: '{}' },
      error: /^Model request to openai failed: the answer is not a well-formed message: \{\}$/,
    },
  ];
  for (const c of cases) {
    await withProvider(
      () => c.reply,
      async (provider) => {
        const rt = new RuntimeProcess({
          model: c.model,
          env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl, OPENAI_BASE_URL: provider.openaiBaseUrl },
        });
        try {
          const answer = await rt.request('send', { text: 'hello', user: USER });
          assert.match(
            answer.error ?? `answered ${JSON.stringify(answer.result)}`,
            c.error,
            `${c.model} ${c.reply.raw.slice(0, 20)}`,
          );
          assert.ok(answer.error.length < 300, 'the excerpt is short');
        } finally {
          await rt.shutdown();
        }
      },
    );
  }
});

test("says at the reply's end that the token limit cut it off", async () => {
  await withProvider(
    () => ({ text: 'The tides turn twice a', stopReason: 'max_tokens' }),
    async (provider) => {
      for (const model of ['anthropic/claude-test', 'openai/gpt-4o']) {
        const rt = new RuntimeProcess({
          model,
          env: { ANTHROPIC_BASE_URL: provider.anthropicBaseUrl, OPENAI_BASE_URL: provider.openaiBaseUrl },
        });
        try {
          const answer = await rt.call('send_stream', { text: 'Explain the tides', user: USER });
          assert.equal(
            answer.text,
            "The tides turn twice a\n\n(The reply was cut off at the model's token limit.)",
            model,
          );
        } finally {
          await rt.shutdown();
        }
      }
    },
  );
});

test('asks a model that refuses tools again without them and says the tools were not available', async () => {
  await withProvider(
    ({ tools }) =>
      tools.length > 0
        ? { status: 400, error: 'registry.ollama.ai/library/gemma:2b does not support tools' }
        : { text: 'Hello without tools' },
    async (provider) => {
      const rt = new RuntimeProcess({ model: 'ollama/gemma:2b', env: { OLLAMA_HOST: `127.0.0.1:${provider.port}` } });
      try {
        await rt.call('mcp_add_server', memoryServer('graph', path.join(rt.workspace, 'm.jsonl')));
        await rt.waitForServer('graph', (s) => s.status === 'connected');
        for (const turn of ['hello', 'and again']) {
          const { text } = await rt.call('send', { text: turn, user: USER });
          assert.equal(
            text,
            'Hello without tools\n\n(Tools were not available: the model gemma:2b does not support them.)',
          );
        }
        assert.deepEqual(
          provider.requests.map((r) => (r.body.tools ?? []).length > 0),
          [true, false, true, false],
        );
        assert.deepEqual(
          provider.requests[3].body.messages.slice(1).map((m) => m.role),
          ['user', 'assistant', 'user'],
        );
      } finally {
        await rt.shutdown();
      }
    },
  );
});
