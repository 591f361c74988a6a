// The model providers behind an agent turn, reduced to one call: given the
// system prompt, the conversation and the tools, answer text and tool calls.
import type Anthropic from '@anthropic-ai/sdk';
import type OpenAI from 'openai';
import { isPlainObject } from './guards';
import { head } from './text';
import { seconds } from './time';

// The SDKs are loaded on the first turn that needs them, which keeps the
// runtime's start quick.
const anthropicSdk = (): typeof Anthropic => (require('@anthropic-ai/sdk') as { default: typeof Anthropic }).default;
const openaiSdk = (): typeof OpenAI => (require('openai') as { default: typeof OpenAI }).default;

export interface ToolSpec {
  name: string;
  description: string;
  inputSchema: Record<string, unknown>;
}

export interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export interface ToolResult {
  id: string;
  content: string;
  isError: boolean;
}

export type Message =
  | { role: 'user'; text: string }
  | { role: 'assistant'; text: string; toolCalls: ToolCall[] }
  | { role: 'tool'; results: ToolResult[] };

export interface ModelReply {
  text: string;
  toolCalls: ToolCall[];
  // The model stopped at the token limit, in the middle of its reply.
  truncated: boolean;
  // The model refused the tools it was offered and was asked again without them.
  toolsRefused: boolean;
}

export interface ChatModel {
  readonly provider: string;
  readonly model: string;
  complete(system: string, messages: Message[], tools: ToolSpec[]): Promise<ModelReply>;
}

export const PROVIDERS = ['anthropic', 'openai', 'openrouter', 'ollama'] as const;

const MAX_TOKENS = 4096;
// How long one provider call may take, answer included; ORVANE_PROVIDER_TIMEOUT_MS
// sets another bound.
const DEFAULT_CALL_TIMEOUT_MS = 90_000;
// The SDKs retry a refused or failed connection and 429/5xx answers, which
// fail fast; the bound above is one deadline over all tries, so a call that
// timed out is never sent again.
const MAX_RETRIES = 2;
const EXCERPT_CHARS = 160;

// Splits "provider/model" at the first "/": OpenRouter's models hold a "/" of
// their own ("openrouter/anthropic/claude-sonnet-4").
export function splitModel(spec: string): { provider: string; model: string } {
  const slash = spec.indexOf('/');
  if (slash <= 0 || slash === spec.length - 1) {
    throw new Error(`Model must be given as provider/model, got "${spec}"`);
  }
  return { provider: spec.slice(0, slash), model: spec.slice(slash + 1) };
}

export function createModel(spec: string, apiKey: string, env: NodeJS.ProcessEnv): ChatModel {
  const { provider, model } = splitModel(spec);
  const needKey = () => {
    if (apiKey === '') throw new Error(`No API key configured for provider ${provider}`);
    return apiKey;
  };
  const deadline = new Deadline(provider, callTimeoutMs(env));
  // The SDK's own time-out only backs the deadline up: it never fires first.
  const sdkOptions = { timeout: deadline.ms + 1_000, maxRetries: MAX_RETRIES };
  // OpenAI, OpenRouter and Ollama all speak the OpenAI chat API.
  const openAICompatible = (key: string, baseURL: string | undefined) =>
    new OpenAIModel(provider, new (openaiSdk())({ apiKey: key, baseURL, ...sdkOptions }), model, deadline);
  switch (provider) {
    case 'anthropic':
      return new AnthropicModel(
        new (anthropicSdk())({ apiKey: needKey(), baseURL: env.ANTHROPIC_BASE_URL || undefined, ...sdkOptions }),
        model,
        deadline,
      );
    case 'openai':
      return openAICompatible(needKey(), env.OPENAI_BASE_URL || undefined);
    case 'openrouter':
      return openAICompatible(needKey(), env.OPENROUTER_BASE_URL || 'https://openrouter.ai/api/v1');
    case 'ollama':
      // Ollama needs no key; its OpenAI-compatible endpoint lives under /v1.
      return openAICompatible(apiKey || 'ollama', ollamaBaseUrl(env.OLLAMA_HOST));
    default:
      throw new Error(`Unknown model provider "${provider}" (expected ${PROVIDERS.join(', ')})`);
  }
}

// OLLAMA_HOST is "host", "host:port" or a URL, as the ollama tools take it.
export function ollamaBaseUrl(host: string | undefined): string {
  let h = (host ?? '').trim() || '127.0.0.1:11434';
  if (!/^https?:\/\//.test(h)) h = `http://${h}`;
  const url = new URL(h);
  if (url.port === '' && !/:\d+$/.test(url.host)) url.port = '11434';
  return `${url.origin}/v1`;
}

export function callTimeoutMs(env: NodeJS.ProcessEnv): number {
  const ms = Number(env.ORVANE_PROVIDER_TIMEOUT_MS);
  return Number.isSafeInteger(ms) && ms > 0 ? ms : DEFAULT_CALL_TIMEOUT_MS;
}

// One bound over a whole provider call: every try, the answer's body included.
class Deadline {
  constructor(
    private readonly provider: string,
    readonly ms: number,
  ) {}

  async run<T>(call: (signal: AbortSignal) => Promise<T>): Promise<T> {
    const signal = AbortSignal.timeout(this.ms);
    try {
      return await call(signal);
    } catch (err) {
      if (signal.aborted)
        throw new Error(`Model request to ${this.provider} failed: no answer within ${seconds(this.ms)} s`);
      throw describeError(this.provider, err);
    }
  }
}

function describeError(provider: string, err: unknown): Error {
  let text = err instanceof Error ? err.message : String(err);
  const cause = err instanceof Error ? (err as { cause?: unknown }).cause : undefined;
  if (cause instanceof Error && cause.message && !text.includes(cause.message)) text += ` (${cause.message})`;
  return new Error(`Model request to ${provider} failed: ${text}`);
}

// An answer that came with status 200 but is not what the API returns.
function malformed(provider: string, answer: unknown): Error {
  let text = typeof answer === 'string' ? answer : (JSON.stringify(answer) ?? String(answer));
  text = text.replace(/\s+/g, ' ').trim();
  if (text.length > EXCERPT_CHARS) text = `${head(text, EXCERPT_CHARS)}…`;
  return new Error(`Model request to ${provider} failed: the answer is not a well-formed message: ${text}`);
}

class AnthropicModel implements ChatModel {
  readonly provider = 'anthropic';
  constructor(
    private readonly client: Anthropic,
    readonly model: string,
    private readonly deadline: Deadline,
  ) {}

  async complete(system: string, messages: Message[], tools: ToolSpec[]): Promise<ModelReply> {
    const response: unknown = await this.deadline.run((signal) =>
      this.client.messages.create(
        {
          model: this.model,
          max_tokens: MAX_TOKENS,
          system,
          messages: toAnthropic(messages),
          ...(tools.length > 0
            ? {
                tools: tools.map((t) => ({
                  name: t.name,
                  description: t.description,
                  input_schema: t.inputSchema as Anthropic.Tool.InputSchema,
                })),
              }
            : {}),
        },
        { signal },
      ),
    );
    if (
      !isPlainObject(response) ||
      (response.type !== undefined && response.type !== 'message') ||
      !Array.isArray(response.content)
    ) {
      throw malformed(this.provider, response);
    }
    const texts: string[] = [];
    const toolCalls: ToolCall[] = [];
    for (const block of response.content as unknown[]) {
      if (!isPlainObject(block)) throw malformed(this.provider, response);
      if (block.type === 'text') {
        if (typeof block.text !== 'string') throw malformed(this.provider, response);
        texts.push(block.text);
      } else if (block.type === 'tool_use') {
        if (typeof block.id !== 'string' || typeof block.name !== 'string') throw malformed(this.provider, response);
        toolCalls.push({ id: block.id, name: block.name, input: asObject(block.input) });
      }
    }
    return { text: texts.join(''), toolCalls, truncated: response.stop_reason === 'max_tokens', toolsRefused: false };
  }
}

function toAnthropic(messages: Message[]): Anthropic.MessageParam[] {
  return messages.map((m): Anthropic.MessageParam => {
    switch (m.role) {
      case 'user':
        return { role: 'user', content: m.text };
      case 'assistant': {
        const content: Anthropic.ContentBlockParam[] = [];
        if (m.text !== '') content.push({ type: 'text', text: m.text });
        for (const c of m.toolCalls) content.push({ type: 'tool_use', id: c.id, name: c.name, input: c.input });
        if (content.length === 0) content.push({ type: 'text', text: '(no reply)' });
        return { role: 'assistant', content };
      }
      case 'tool':
        return {
          role: 'user',
          content: m.results.map((r) => ({
            type: 'tool_result',
            tool_use_id: r.id,
            content: r.content,
            is_error: r.isError,
          })),
        };
    }
  });
}

// How OpenAI-style servers say that a model takes no tools: Ollama answers
// 400 "… does not support tools", OpenRouter 404 "No endpoints found that
// support tool use".
const TOOLS_REFUSED = /does not support tools|support tool use/i;

class OpenAIModel implements ChatModel {
  constructor(
    readonly provider: string,
    private readonly client: OpenAI,
    readonly model: string,
    private readonly deadline: Deadline,
  ) {}

  async complete(system: string, messages: Message[], tools: ToolSpec[]): Promise<ModelReply> {
    let toolsRefused = false;
    let response: unknown;
    try {
      response = await this.request(system, messages, tools);
    } catch (err) {
      if (tools.length === 0 || !TOOLS_REFUSED.test((err as Error).message)) throw err;
      toolsRefused = true;
      response = await this.request(system, messages, []);
    }
    const choice =
      isPlainObject(response) && Array.isArray(response.choices) ? (response.choices[0] as unknown) : undefined;
    const message = isPlainObject(choice) ? choice.message : undefined;
    if (!isPlainObject(message) || !(message.content == null || typeof message.content === 'string')) {
      throw malformed(this.provider, response);
    }
    const toolCalls: ToolCall[] = [];
    for (const call of Array.isArray(message.tool_calls) ? (message.tool_calls as unknown[]) : []) {
      if (!isPlainObject(call) || call.type !== 'function') continue;
      const fn = call.function;
      if (typeof call.id !== 'string' || !isPlainObject(fn) || typeof fn.name !== 'string')
        throw malformed(this.provider, response);
      toolCalls.push({
        id: call.id,
        name: fn.name,
        input: parseArguments(typeof fn.arguments === 'string' ? fn.arguments : ''),
      });
    }
    const truncated = isPlainObject(choice) && choice.finish_reason === 'length';
    return { text: (message.content as string | null | undefined) ?? '', toolCalls, truncated, toolsRefused };
  }

  private request(system: string, messages: Message[], tools: ToolSpec[]): Promise<unknown> {
    return this.deadline.run((signal) =>
      this.client.chat.completions.create(
        {
          model: this.model,
          messages: [{ role: 'system', content: system }, ...toOpenAI(messages)],
          ...(tools.length > 0
            ? {
                tools: tools.map((t) => ({
                  type: 'function' as const,
                  function: { name: t.name, description: t.description, parameters: t.inputSchema },
                })),
              }
            : {}),
        },
        { signal },
      ),
    );
  }
}

function toOpenAI(messages: Message[]): OpenAI.Chat.Completions.ChatCompletionMessageParam[] {
  const out: OpenAI.Chat.Completions.ChatCompletionMessageParam[] = [];
  for (const m of messages) {
    if (m.role === 'user') out.push({ role: 'user', content: m.text });
    else if (m.role === 'assistant') {
      out.push({
        role: 'assistant',
        content: m.text,
        ...(m.toolCalls.length > 0
          ? {
              tool_calls: m.toolCalls.map((c) => ({
                id: c.id,
                type: 'function' as const,
                function: { name: c.name, arguments: JSON.stringify(c.input) },
              })),
            }
          : {}),
      });
    } else {
      for (const r of m.results) out.push({ role: 'tool', tool_call_id: r.id, content: r.content });
    }
  }
  return out;
}

function parseArguments(text: string): Record<string, unknown> {
  try {
    return asObject(JSON.parse(text || '{}'));
  } catch {
    return {};
  }
}

function asObject(v: unknown): Record<string, unknown> {
  return isPlainObject(v) ? v : {};
}
