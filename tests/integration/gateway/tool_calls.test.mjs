// The official OpenAI SDK talking to the gateway in front of an Anthropic provider: tool
// calls both ways and usage.
import '../../support/offline.mjs';
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import OpenAI from 'openai';

import {
  anthropicBlockEvents,
  anthropicMessage,
  openaiEvents,
  startFakeProvider,
} from '../../support/fake_provider.mjs';
import { startGateway } from './gateway_harness.mjs';

const WEATHER_TOOL = {
  type: 'function',
  function: {
    name: 'get_weather',
    description: 'The weather in a city',
    parameters: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
  },
};

const sdkFor = (gateway, options = {}) =>
  new OpenAI({ apiKey: gateway.token, baseURL: `http://127.0.0.1:${gateway.port}/v1`, ...options });

describe('tool calls through an anthropic provider', () => {
  let provider;
  let gateway;
  let sdk;
  before(async () => {
    provider = await startFakeProvider();
    gateway = await startGateway({ provider });
    sdk = sdkFor(gateway);
  });
  after(async () => {
    await gateway.stop();
    await provider.close();
  });

  test('a whole tool round: the call streams in, its result goes back, the final text comes with usage', async () => {
    provider.reply(() => ({
      events: anthropicBlockEvents(
        [
          { text: ['Let me ', 'look.'] },
          { tool: { id: 'toolu_1', name: 'get_weather', input: ['{"ci', 'ty": "Par', 'is"}'] } },
          { tool: { id: 'toolu_2', name: 'get_weather', input: ['', '{"city": "Oslo"}'] } },
        ],
        { stopReason: 'tool_use', usage: { input_tokens: 42, output_tokens: 17 } },
      ),
    }));
    const question = [{ role: 'user', content: 'Weather in Paris and Oslo?' }];
    const stream = sdk.chat.completions.stream({
      model: 'viruzuvi:main',
      messages: question,
      tools: [WEATHER_TOOL],
      tool_choice: 'auto',
      stream_options: { include_usage: true },
    });
    const chunks = [];
    stream.on('chunk', (chunk) => chunks.push(chunk));
    const first = await stream.finalChatCompletion();
    const choice = first.choices[0];
    assert.equal(choice.finish_reason, 'tool_calls');
    assert.equal(choice.message.content, 'Let me look.');
    assert.deepEqual(
      choice.message.tool_calls.map((c) => [c.id, c.type, c.function.name, JSON.parse(c.function.arguments)]),
      [
        ['toolu_1', 'function', 'get_weather', { city: 'Paris' }],
        ['toolu_2', 'function', 'get_weather', { city: 'Oslo' }],
      ],
    );
    // The usage comes in a last chunk of its own, after the finish reason.
    assert.deepEqual(chunks.at(-1).choices, []);
    assert.deepEqual(chunks.at(-1).usage, { prompt_tokens: 42, completion_tokens: 17, total_tokens: 59 });
    assert.ok(chunks.slice(0, -1).every((c) => c.usage === null));

    const sent = provider.lastRequest().body;
    assert.deepEqual(sent.tools, [
      { name: 'get_weather', description: 'The weather in a city', input_schema: WEATHER_TOOL.function.parameters },
    ]);
    assert.deepEqual(sent.tool_choice, { type: 'auto' });

    // The client sends its assistant turn back with both results, and a word of its own.
    provider.reply(() => ({
      events: anthropicBlockEvents([{ text: ['Sunny in Paris, ', 'snow in Oslo.'] }], {
        usage: { input_tokens: 80, output_tokens: 9 },
      }),
    }));
    const followUp = [
      ...question,
      { role: 'assistant', content: null, tool_calls: choice.message.tool_calls },
      { role: 'tool', tool_call_id: 'toolu_1', content: 'sunny, 24 C' },
      { role: 'tool', tool_call_id: 'toolu_2', content: [{ type: 'text', text: 'snow, -3 C' }] },
      { role: 'user', content: 'Thanks!' },
    ];
    const last = await sdk.chat.completions
      .stream({
        model: 'viruzuvi:main',
        messages: followUp,
        tools: [WEATHER_TOOL],
        stream_options: { include_usage: true },
      })
      .finalChatCompletion();
    assert.equal(last.choices[0].message.content, 'Sunny in Paris, snow in Oslo.');
    assert.equal(last.choices[0].finish_reason, 'stop');
    assert.deepEqual(last.usage, { prompt_tokens: 80, completion_tokens: 9, total_tokens: 89 });

    assert.deepEqual(provider.lastRequest().body.messages, [
      { role: 'user', content: 'Weather in Paris and Oslo?' },
      // content null: the tool calls alone, no empty text the API would refuse
      {
        role: 'assistant',
        content: [
          { type: 'tool_use', id: 'toolu_1', name: 'get_weather', input: { city: 'Paris' } },
          { type: 'tool_use', id: 'toolu_2', name: 'get_weather', input: { city: 'Oslo' } },
        ],
      },
      {
        role: 'user',
        content: [
          { type: 'tool_result', tool_use_id: 'toolu_1', content: 'sunny, 24 C' },
          { type: 'tool_result', tool_use_id: 'toolu_2', content: 'snow, -3 C' },
          { type: 'text', text: 'Thanks!' },
        ],
      },
    ]);
  });

  test('an assistant turn with no content and no tool calls is left out instead of sent empty', async () => {
    provider.reply(null);
    await sdk.chat.completions.create({
      model: 'viruzuvi:main',
      messages: [
        { role: 'user', content: 'Hi' },
        { role: 'assistant', content: null },
        { role: 'user', content: 'Still there?' },
      ],
    });
    assert.deepEqual(provider.lastRequest().body.messages, [
      { role: 'user', content: 'Hi' },
      { role: 'user', content: 'Still there?' },
    ]);
  });

  test('a whole answer carries the tool calls and the usage', async () => {
    provider.reply(() => ({
      json: anthropicMessage('', {
        stopReason: 'tool_use',
        content: [{ type: 'tool_use', id: 'toolu_9', name: 'get_weather', input: { city: 'Rome' } }],
      }),
    }));
    const completion = await sdk.chat.completions.create({
      model: 'viruzuvi:main',
      messages: [{ role: 'user', content: 'Rome?' }],
      tools: [WEATHER_TOOL],
    });
    const { message, finish_reason: finishReason } = completion.choices[0];
    assert.equal(finishReason, 'tool_calls');
    assert.equal(message.content, null);
    assert.deepEqual(message.tool_calls, [
      { id: 'toolu_9', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Rome"}' } },
    ]);
    assert.deepEqual(completion.usage, { prompt_tokens: 3, completion_tokens: 4, total_tokens: 7 });
  });

  test('each tool choice becomes the anthropic one', async () => {
    provider.reply(null);
    const cases = [
      [{ tool_choice: 'auto' }, { type: 'auto' }],
      [{ tool_choice: 'required' }, { type: 'any' }],
      [{ tool_choice: 'none' }, { type: 'none' }],
      [{ tool_choice: { type: 'function', function: { name: 'get_weather' } } }, { type: 'tool', name: 'get_weather' }],
      [
        { tool_choice: 'required', parallel_tool_calls: false },
        { type: 'any', disable_parallel_tool_use: true },
      ],
      [{ parallel_tool_calls: false }, { type: 'auto', disable_parallel_tool_use: true }],
      [{}, undefined],
    ];
    for (const [choice, expected] of cases) {
      await sdk.chat.completions.create({
        model: 'viruzuvi:main',
        messages: [{ role: 'user', content: 'Hi' }],
        tools: [WEATHER_TOOL],
        ...choice,
      });
      assert.deepEqual(provider.lastRequest().body.tool_choice, expected, JSON.stringify(choice));
    }
  });

  test('tool calls that cannot be sent on are refused with 400', async () => {
    const before = provider.requests.length;
    const call = (args) => ({
      role: 'assistant',
      content: null,
      tool_calls: [{ id: 'c1', type: 'function', function: { name: 'get_weather', arguments: args } }],
    });
    const cases = [
      [
        'arguments that are not JSON',
        { messages: [call('{"city": '), { role: 'tool', tool_call_id: 'c1', content: 'x' }] },
      ],
      ['arguments that are a list', { messages: [call('[1]'), { role: 'tool', tool_call_id: 'c1', content: 'x' }] }],
      [
        'arguments nested 100,000 levels deep',
        {
          messages: [
            call(`${'{"a":'.repeat(100000)}1${'}'.repeat(100000)}`),
            { role: 'tool', tool_call_id: 'c1', content: 'x' },
          ],
        },
      ],
      ['a tool message without its call id', { messages: [{ role: 'tool', content: 'x' }] }],
      [
        'a tool that is not a function',
        { messages: [{ role: 'user', content: 'Hi' }], tools: [{ type: 'web_search' }] },
      ],
      [
        'a tool choice that is unknown',
        { messages: [{ role: 'user', content: 'Hi' }], tools: [WEATHER_TOOL], tool_choice: 'sometimes' },
      ],
    ];
    for (const [what, body] of cases) {
      await assert.rejects(
        sdk.chat.completions.create({ model: 'viruzuvi:main', ...body }, { maxRetries: 0 }),
        (error) => {
          assert.equal(error.status, 400, what);
          return true;
        },
      );
    }
    assert.equal(provider.requests.length, before);
  });
});

describe('usage through a passthrough provider', () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider();
  });
  after(async () => {
    await provider.close();
  });

  test('the passthrough providers keep sending the usage chunk they are asked for', async () => {
    const gateway = await startGateway({
      provider,
      primary: 'openai/gpt-test',
      vars: { OPENAI_API_KEY: 'sk-openai-usage-key' },
    });
    try {
      const events = openaiEvents(['Hi']);
      const usage = {
        data: {
          id: 'chatcmpl-fake',
          object: 'chat.completion.chunk',
          created: 1,
          model: 'gpt-fake',
          choices: [],
          usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
        },
      };
      provider.reply(() => ({ events: [...events.slice(0, -1), usage, events.at(-1)] }));
      const final = await sdkFor(gateway)
        .chat.completions.stream({
          model: 'viruzuvi:main',
          messages: [{ role: 'user', content: 'Hi' }],
          stream_options: { include_usage: true },
        })
        .finalChatCompletion();
      assert.deepEqual(final.usage, usage.data.usage);
      assert.deepEqual(provider.lastRequest().body.stream_options, { include_usage: true });
    } finally {
      await gateway.stop();
    }
  });
});
