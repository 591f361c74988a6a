// A fake LLM provider on loopback speaking the Anthropic Messages format
// (POST /v1/messages) and the OpenAI chat-completions format
// (POST /v1/chat/completions, also under /api/v1 as OpenRouter serves it).
//
// `reply(request)` decides each answer from the request: it gets
// { style: "anthropic" | "openai", body, headers, tools, lastToolResults }
// and returns one of
//   { text, toolCalls: [{ name, input }], stopReason }  a message; stopReason
//        "max_tokens" stops it at the token limit (finish_reason "length")
//   { status, error }                                   an error in the provider's format
//   { raw, contentType }                                status 200 with this body as it is
//   { hang: "headers" | "body" }                        accepts and never answers, before
//        or after sending the headers of a 200 answer
import * as http from 'node:http';

export async function startFakeProvider(reply) {
  const requests = [];
  let counter = 0;
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => (raw += c));
    req.on('end', async () => {
      const style = req.url.endsWith('/messages')
        ? 'anthropic'
        : req.url.endsWith('/chat/completions')
          ? 'openai'
          : null;
      if (req.method !== 'POST' || style === null) {
        res.writeHead(404, { 'content-type': 'application/json' }).end(JSON.stringify({ error: 'not found' }));
        return;
      }
      const body = JSON.parse(raw);
      const entry = { style, url: req.url, headers: req.headers, body };
      requests.push(entry);
      const tools =
        style === 'anthropic' ? (body.tools ?? []).map((t) => t.name) : (body.tools ?? []).map((t) => t.function.name);
      const out = await reply({ ...entry, tools, lastToolResults: lastToolResults(style, body) });
      if (out.hang) {
        if (out.hang === 'body') res.writeHead(200, { 'content-type': 'application/json' }).flushHeaders();
        return;
      }
      if (out.raw !== undefined) {
        res.writeHead(200, { 'content-type': out.contentType ?? 'application/json' }).end(out.raw);
        return;
      }
      if (out.status) {
        const error =
          style === 'anthropic'
            ? { type: 'error', error: { type: 'api_error', message: out.error } }
            : { error: { message: out.error, type: 'api_error' } };
        res.writeHead(out.status, { 'content-type': 'application/json' }).end(JSON.stringify(error));
        return;
      }
      const calls = (out.toolCalls ?? []).map((c) => ({ ...c, id: `call_${++counter}` }));
      const limited = out.stopReason === 'max_tokens';
      const answer =
        style === 'anthropic'
          ? anthropicAnswer(body.model, out.text ?? '', calls, limited)
          : openaiAnswer(body.model, out.text ?? '', calls, limited);
      res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(answer));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    requests,
    anthropicBaseUrl: `http://127.0.0.1:${port}`,
    openaiBaseUrl: `http://127.0.0.1:${port}/v1`,
    close: () => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

function lastToolResults(style, body) {
  const last = body.messages.at(-1);
  if (style === 'anthropic') {
    if (last?.role !== 'user' || !Array.isArray(last.content)) return [];
    return last.content
      .filter((b) => b.type === 'tool_result')
      .map((b) => ({ id: b.tool_use_id, content: b.content, isError: b.is_error === true }));
  }
  const out = [];
  for (let i = body.messages.length - 1; i >= 0 && body.messages[i].role === 'tool'; i--) {
    out.unshift({ id: body.messages[i].tool_call_id, content: body.messages[i].content, isError: false });
  }
  return out;
}

function anthropicAnswer(model, text, calls, limited) {
  const content = [];
  if (text) content.push({ type: 'text', text });
  for (const c of calls) content.push({ type: 'tool_use', id: c.id, name: c.name, input: c.input ?? {} });
  return {
    id: 'msg_fake',
    type: 'message',
    role: 'assistant',
    model,
    content,
    stop_reason: limited ? 'max_tokens' : calls.length > 0 ? 'tool_use' : 'end_turn',
    stop_sequence: null,
    usage: { input_tokens: 1, output_tokens: 1 },
  };
}

function openaiAnswer(model, text, calls, limited) {
  return {
    id: 'chatcmpl_fake',
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    model,
    choices: [
      {
        index: 0,
        finish_reason: limited ? 'length' : calls.length > 0 ? 'tool_calls' : 'stop',
        message: {
          role: 'assistant',
          content: text || null,
          ...(calls.length > 0
            ? {
                tool_calls: calls.map((c) => ({
                  id: c.id,
                  type: 'function',
                  function: { name: c.name, arguments: JSON.stringify(c.input ?? {}) },
                })),
              }
            : {}),
        },
      },
    ],
    usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
  };
}
