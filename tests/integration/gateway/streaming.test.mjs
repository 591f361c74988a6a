// Streamed and whole answers through the real gateway, against a fake provider speaking each
// provider's wire format.
import '../../support/offline.mjs';
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  anthropicEvents,
  anthropicMessage,
  deferred,
  openaiEvents,
  startFakeProvider,
} from '../../support/fake_provider.mjs';
import { chatBody, contentOf, readEvents, startGateway } from './gateway_harness.mjs';

const TEXTS = ['Once', ' upon', ' a', ' time', ' — ünïcødé ✓'];

// Each event is held back until the client has seen the one before, so the answer can only
// arrive if the gateway hands every piece on as soon as it gets it.
function lockstep(events) {
  const seen = events.map(() => deferred());
  const notes = [];
  const steps = events.map((step, i) => ({
    ...step,
    before:
      i === 0
        ? undefined
        : async () => {
            const timer = setTimeout(() => seen[i - 1].resolve('late'), 5000);
            const how = await seen[i - 1].promise;
            clearTimeout(timer);
            if (how === 'late') notes.push(`event ${i - 1} had not reached the client before event ${i} was sent`);
          },
  }));
  let received = 0;
  return { steps, notes, onData: () => seen[Math.min(received++, seen.length - 1)].resolve('seen') };
}

const PROVIDERS = [
  {
    name: 'anthropic',
    primary: 'anthropic/claude-test',
    vars: { ANTHROPIC_API_KEY: 'sk-ant-secret' },
    events: () => anthropicEvents(TEXTS),
    // message_start, five text deltas, message_delta and message_stop reach the client;
    // the ping and the block start and stop carry nothing
    clientEvents: 8,
    path: '/v1/messages',
    keyHeader: ['x-api-key', 'sk-ant-secret'],
  },
  {
    name: 'openai',
    primary: 'openai/gpt-test',
    vars: { OPENAI_API_KEY: 'sk-openai-secret' },
    events: () => openaiEvents(TEXTS),
    clientEvents: 8,
    path: '/v1/chat/completions',
    keyHeader: ['authorization', 'Bearer sk-openai-secret'],
  },
  {
    name: 'openrouter',
    primary: 'openrouter/meta/llama-test',
    vars: { OPENROUTER_API_KEY: 'sk-or-secret' },
    events: () => openaiEvents(TEXTS),
    clientEvents: 8,
    path: '/api/v1/chat/completions',
    keyHeader: ['authorization', 'Bearer sk-or-secret'],
  },
  {
    name: 'ollama',
    primary: 'ollama/llama3',
    vars: {},
    events: () => openaiEvents(TEXTS),
    clientEvents: 8,
    path: '/v1/chat/completions',
    keyHeader: ['authorization', undefined],
  },
];

describe('streamed answers', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  for (const p of PROVIDERS) {
    test(`${p.name}: an answer reaches the client chunk by chunk and in order`, async () => {
      const gateway = await startGateway({ provider, primary: p.primary, vars: p.vars });
      try {
        // Only the events that produce client output take part in the lockstep.
        const events = p
          .events()
          .filter((e) => !['ping', 'content_block_start', 'content_block_stop'].includes(e.event));
        const step = lockstep(events);
        provider.reply(() => ({ events: step.steps }));
        const res = await gateway.chat(chatBody());
        assert.equal(res.status, 200);
        assert.match(res.headers.get('content-type'), /^text\/event-stream/);
        const { lines, error } = await readEvents(res, step.onData);
        assert.equal(error, null);
        assert.deepEqual(step.notes, []);
        assert.equal(lines.length, p.clientEvents);
        assert.equal(lines.at(-1), '[DONE]');
        assert.equal(contentOf(lines), TEXTS.join(''));
        for (const line of lines.slice(0, -1)) assert.equal(JSON.parse(line).object, 'chat.completion.chunk');

        const sent = provider.lastRequest();
        assert.equal(sent.path, p.path);
        assert.equal(sent.headers[p.keyHeader[0]], p.keyHeader[1]);
        assert.equal(sent.body.model, p.primary.slice(p.name.length + 1));
        assert.equal(sent.body.stream, true);
      } finally {
        await gateway.stop();
      }
    });
  }

  test('the anthropic stream is translated into chat.completion.chunk events', async () => {
    const gateway = await startGateway({ provider });
    try {
      provider.reply(() => ({
        events: anthropicEvents(['Hi'], { model: 'claude-real', stopReason: 'max_tokens', id: 'msg_42' }),
      }));
      const { lines } = await readEvents(await gateway.chat(chatBody()));
      const chunks = lines.slice(0, -1).map((line) => JSON.parse(line));
      assert.deepEqual(
        chunks.map((c) => c.choices[0].delta),
        [{ role: 'assistant', content: '' }, { content: 'Hi' }, {}],
      );
      assert.deepEqual(
        chunks.map((c) => c.choices[0].finish_reason),
        [null, null, 'length'],
      );
      for (const c of chunks) {
        assert.equal(c.id, 'msg_42');
        assert.equal(c.model, 'claude-real');
        assert.equal(typeof c.created, 'number');
      }
      const sent = provider.lastRequest().body;
      assert.equal(sent.headers, undefined);
      assert.equal(provider.lastRequest().headers['anthropic-version'], '2023-06-01');
      assert.equal(typeof sent.max_tokens, 'number');
    } finally {
      await gateway.stop();
    }
  });

  test('the identity becomes a system message ahead of the conversation', async () => {
    for (const p of [PROVIDERS[0], PROVIDERS[1]]) {
      const gateway = await startGateway({ provider, primary: p.primary, vars: p.vars, agentName: 'Aria' });
      try {
        provider.reply(null);
        const body = chatBody('Who are you?', {
          messages: [
            { role: 'system', content: 'Be brief.' },
            { role: 'user', content: 'Who are you?' },
          ],
        });
        await readEvents(await gateway.chat(body));
        const sent = provider.lastRequest().body;
        if (p.name === 'anthropic') {
          assert.equal(sent.system, 'You are Aria, a helpful AI assistant.\n\nBe brief.');
          assert.deepEqual(sent.messages, [{ role: 'user', content: 'Who are you?' }]);
        } else {
          assert.deepEqual(sent.messages, [
            { role: 'system', content: 'You are Aria, a helpful AI assistant.' },
            { role: 'system', content: 'Be brief.' },
            { role: 'user', content: 'Who are you?' },
          ]);
        }
      } finally {
        await gateway.stop();
      }
    }
  });

  test('the main model, an empty model and a named model choose what the provider is asked for', async () => {
    const gateway = await startGateway({ provider, primary: 'openai/gpt-primary', vars: { OPENAI_API_KEY: 'k' } });
    try {
      provider.reply(null);
      const cases = [
        [{ model: 'viruzuvi:main' }, 'gpt-primary'],
        [{ model: '' }, 'gpt-primary'],
        [{ model: undefined }, 'gpt-primary'],
        [{ model: 'gpt-other' }, 'gpt-other'],
        [{ model: 'openai/gpt-prefixed' }, 'gpt-prefixed'],
      ];
      for (const [extra, expected] of cases) {
        const res = await gateway.chat(chatBody('hi', extra));
        assert.equal(res.status, 200);
        await readEvents(res);
        assert.equal(provider.lastRequest().body.model, expected, JSON.stringify(extra));
      }
    } finally {
      await gateway.stop();
    }
  });

  test('the provider connection is kept for the next answer, and replaced once the provider closes it', async () => {
    const gateway = await startGateway({ provider });
    try {
      provider.reply(null);
      const answer = async () => {
        const { lines, error } = await readEvents(await gateway.chat(chatBody()));
        assert.equal(error, null);
        assert.equal(contentOf(lines), 'Hello, world');
        return provider.lastRequest().remotePort;
      };
      const first = await answer();
      assert.equal(await answer(), first);
      provider.closeIdleConnections();
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.notEqual(await answer(), first);
    } finally {
      await gateway.stop();
    }
  });

  test('a client that goes away mid-answer ends the provider request too', async () => {
    const gateway = await startGateway({ provider });
    try {
      provider.reply(() => ({ events: anthropicEvents(Array(100).fill('more')).map((e) => ({ ...e, delayMs: 50 })) }));
      const abort = new AbortController();
      const res = await fetch(gateway.url, {
        method: 'POST',
        headers: { Authorization: `Bearer ${gateway.token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(chatBody()),
        signal: abort.signal,
      });
      await readEvents(res, (data) => {
        if (data.includes('more')) abort.abort();
      });
      assert.equal(await provider.lastRequest().outcome, 'aborted');
    } finally {
      await gateway.stop();
    }
  });

  test('fifty answers streamed at once all arrive whole', async () => {
    const gateway = await startGateway({ provider });
    try {
      provider.reply(() => ({ events: anthropicEvents(TEXTS).map((e) => ({ ...e, delayMs: 5 })) }));
      const results = await Promise.all(
        Array.from({ length: 50 }, async () => readEvents(await gateway.chat(chatBody()))),
      );
      for (const { lines, error } of results) {
        assert.equal(error, null);
        assert.equal(contentOf(lines), TEXTS.join(''));
        assert.equal(lines.at(-1), '[DONE]');
      }
    } finally {
      await gateway.stop();
    }
  });
});

describe('whole answers', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  test('stream false gives one chat.completion for each API style', async () => {
    for (const [primary, vars] of [
      ['anthropic/claude-test', { ANTHROPIC_API_KEY: 'k' }],
      ['openai/gpt-test', { OPENAI_API_KEY: 'k' }],
    ]) {
      const gateway = await startGateway({ provider, primary, vars });
      try {
        provider.reply(primary.startsWith('anthropic') ? () => ({ json: anthropicMessage('Whole answer') }) : null);
        const res = await gateway.chat(chatBody('hi', { stream: false }));
        assert.equal(res.status, 200);
        const completion = await res.json();
        assert.equal(completion.object, 'chat.completion');
        assert.equal(completion.choices[0].message.role, 'assistant');
        assert.equal(
          completion.choices[0].message.content,
          primary.startsWith('anthropic') ? 'Whole answer' : 'Hello, world',
        );
        assert.equal(completion.choices[0].finish_reason, 'stop');
        assert.equal(provider.lastRequest().body.stream, false);
      } finally {
        await gateway.stop();
      }
    }
  });
});
