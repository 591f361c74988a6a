// A stand-in for the LLM providers on a loopback port. It speaks both wire formats the
// gateway uses: the Anthropic Messages API (POST .../v1/messages) and OpenAI-style chat
// completions (POST .../chat/completions), streamed as server-sent events or answered whole.
//
//   const fake = await startFakeProvider();
//   fake.reply((request) => ({ events: anthropicEvents(['Hel', 'lo']) }));
//   spawn(..., { env: { ...process.env, ...fake.env() } });
//   ...
//   await fake.close();
//
// A reply is one of
//   { status, json, headers }           a JSON answer
//   { status, text, headers }           a text answer
//   { status = 200, events: [step] }    an event stream; a step is
//        { data, event, delayMs, before }  one event: `data` an object (sent as JSON) or a
//                                          text; `before` an async function awaited first
//        { raw }                           bytes written as they are
//        { drop: true }                    the connection is cut here, mid-answer
// With no reply set, a request gets a short streamed (or whole) answer in its own format.
import http from 'node:http';

export const DEFAULT_TEXTS = ['Hello', ', ', 'world'];

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The events of one Messages API answer that streams the given texts.
export function anthropicEvents(
  texts = DEFAULT_TEXTS,
  { model = 'claude-fake', stopReason = 'end_turn', id = 'msg_fake' } = {},
) {
  const event = (type, data) => ({ event: type, data: { type, ...data } });
  return [
    event('message_start', {
      message: {
        id,
        type: 'message',
        role: 'assistant',
        model,
        content: [],
        stop_reason: null,
        usage: { input_tokens: 3, output_tokens: 1 },
      },
    }),
    event('content_block_start', { index: 0, content_block: { type: 'text', text: '' } }),
    event('ping', {}),
    ...texts.map((text) => event('content_block_delta', { index: 0, delta: { type: 'text_delta', text } })),
    event('content_block_stop', { index: 0 }),
    event('message_delta', {
      delta: { stop_reason: stopReason, stop_sequence: null },
      usage: { output_tokens: texts.length },
    }),
    event('message_stop', {}),
  ];
}

// The events of one Messages API answer made of content blocks, each either streamed text
// ({ text: ['Hel', 'lo'] }) or a tool call whose input streams as pieces of its JSON text
// ({ tool: { id, name, input: ['{"city": ', '"Paris"}'] } }).
export function anthropicBlockEvents(
  blocks,
  {
    model = 'claude-fake',
    stopReason = 'end_turn',
    id = 'msg_fake',
    usage = { input_tokens: 11, output_tokens: 7 },
  } = {},
) {
  const event = (type, data) => ({ event: type, data: { type, ...data } });
  return [
    event('message_start', {
      message: {
        id,
        type: 'message',
        role: 'assistant',
        model,
        content: [],
        stop_reason: null,
        usage: { input_tokens: usage.input_tokens, output_tokens: 1 },
      },
    }),
    ...blocks.flatMap((block, index) => {
      const [start, deltas] = block.tool
        ? [
            { type: 'tool_use', id: block.tool.id, name: block.tool.name, input: {} },
            block.tool.input.map((partial_json) => ({ type: 'input_json_delta', partial_json })),
          ]
        : [{ type: 'text', text: '' }, block.text.map((text) => ({ type: 'text_delta', text }))];
      return [
        event('content_block_start', { index, content_block: start }),
        ...deltas.map((delta) => event('content_block_delta', { index, delta })),
        event('content_block_stop', { index }),
      ];
    }),
    event('message_delta', {
      delta: { stop_reason: stopReason, stop_sequence: null },
      usage: { output_tokens: usage.output_tokens },
    }),
    event('message_stop', {}),
  ];
}

// The events of one chat-completions answer that streams the given texts, "[DONE]" last.
export function openaiEvents(texts = DEFAULT_TEXTS, { model = 'gpt-fake', id = 'chatcmpl-fake' } = {}) {
  const chunk = (delta, finishReason = null) => ({
    data: {
      id,
      object: 'chat.completion.chunk',
      created: 1700000000,
      model,
      choices: [{ index: 0, delta, finish_reason: finishReason }],
    },
  });
  return [
    chunk({ role: 'assistant', content: '' }),
    ...texts.map((content) => chunk({ content })),
    chunk({}, 'stop'),
    { data: '[DONE]' },
  ];
}

export function anthropicMessage(
  text = DEFAULT_TEXTS.join(''),
  { model = 'claude-fake', content = [{ type: 'text', text }], stopReason = 'end_turn' } = {},
) {
  return {
    id: 'msg_fake',
    type: 'message',
    role: 'assistant',
    model,
    content,
    stop_reason: stopReason,
    stop_sequence: null,
    usage: { input_tokens: 3, output_tokens: 4 },
  };
}

export function openaiCompletion(text = DEFAULT_TEXTS.join(''), { model = 'gpt-fake' } = {}) {
  return {
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    created: 1700000000,
    model,
    choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 3, completion_tokens: 4, total_tokens: 7 },
  };
}

function styleOf(path) {
  if (path.endsWith('/v1/messages')) return 'anthropic';
  if (path.endsWith('/chat/completions')) return 'openai';
  return null;
}

function defaultReply(request) {
  const stream = request.body?.stream === true;
  if (request.style === 'anthropic') {
    return stream ? { events: anthropicEvents() } : { json: anthropicMessage() };
  }
  return stream ? { events: openaiEvents() } : { json: openaiCompletion() };
}

// Resolves once the bytes have been handed to the socket, so that a cut that follows cannot
// discard them.
const write = (res, text) => new Promise((resolve) => res.write(text, resolve));

async function sendReply(res, reply) {
  const headers = reply.headers ?? {};
  if (reply.events) {
    res.writeHead(reply.status ?? 200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-cache',
      ...headers,
    });
    res.flushHeaders();
    for (const step of reply.events) {
      if (step.before) await step.before();
      if (step.delayMs) await sleep(step.delayMs);
      if (res.destroyed) return;
      if (step.drop) {
        res.socket.destroy();
        return;
      }
      if (step.raw !== undefined) {
        await write(res, step.raw);
        continue;
      }
      const data = typeof step.data === 'string' ? step.data : JSON.stringify(step.data);
      await write(res, `${step.event ? `event: ${step.event}\n` : ''}data: ${data}\n\n`);
    }
    res.end();
    return;
  }
  if (reply.json !== undefined) {
    res.writeHead(reply.status ?? 200, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify(reply.json));
    return;
  }
  res.writeHead(reply.status ?? 200, { 'content-type': 'text/plain', ...headers });
  res.end(reply.text ?? '');
}

export async function startFakeProvider() {
  let handler = defaultReply;
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const raw = Buffer.concat(chunks).toString('utf8');
    let body = raw;
    try {
      body = JSON.parse(raw);
    } catch {
      // kept as text
    }
    const style = styleOf(req.url);
    // `outcome` settles once the answer is over: "complete", or "aborted" when the caller
    // closed the connection first.
    const outcome = deferred();
    res.once('close', () => outcome.resolve(res.writableFinished ? 'complete' : 'aborted'));
    const request = {
      style,
      method: req.method,
      path: req.url,
      headers: req.headers,
      body,
      remotePort: req.socket.remotePort,
      outcome: outcome.promise,
    };
    requests.push(request);
    if (req.method !== 'POST' || style === null) {
      await sendReply(res, { status: 404, json: { error: { message: `no route ${req.method} ${req.url}` } } });
      return;
    }
    try {
      await sendReply(res, (await handler(request)) ?? defaultReply(request));
    } catch (error) {
      if (!res.headersSent) await sendReply(res, { status: 500, text: String(error) });
      else res.socket?.destroy();
    }
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    // A backlog like a real server's: a burst of connections is queued, not dropped (a
    // dropped one is tried again only a second later).
    server.listen({ port: 0, host: '127.0.0.1', backlog: 4096 }, resolve);
  });
  const { port } = server.address();
  const url = `http://127.0.0.1:${port}`;
  return {
    port,
    url,
    requests,
    // Environment that points every provider the gateway knows at this server.
    env() {
      return {
        ANTHROPIC_BASE_URL: url,
        OPENAI_BASE_URL: `${url}/v1`,
        OPENROUTER_BASE_URL: `${url}/api/v1`,
        OLLAMA_HOST: `127.0.0.1:${port}`,
      };
    },
    // Sets how the next requests are answered: handler(request) => reply (or a promise).
    reply(next) {
      handler = next ?? defaultReply;
    },
    // Closes the kept-alive connections no request is using, as a provider does after a while.
    closeIdleConnections() {
      server.closeIdleConnections();
    },
    lastRequest() {
      return requests.at(-1);
    },
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
