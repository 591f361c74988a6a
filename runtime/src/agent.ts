// One agent turn: the user's text goes to the model together with the tools
// of the connected MCP servers; tool calls the model asks for are run and
// their results handed back, for a bounded number of rounds.
import type { McpManager, McpTool } from './mcp';
import { createModel, type ChatModel, type Message, type ToolSpec, type ToolResult } from './providers';

export const MAX_TOOL_ROUNDS = 8;
// How long a turn waits for servers still in their handshake before it
// goes on without their tools.
const TOOLS_WAIT_MS = 15_000;

export type StreamEvent = 'text' | 'tool_call' | 'tool_result' | 'done';
export type EventSink = (event: StreamEvent, data: unknown) => void;

export interface AgentOptions {
  agentName: string;
  model: string;
  apiKey: string;
  workspacePath: string;
  env: NodeJS.ProcessEnv;
  mcp: McpManager;
}

export interface TurnOptions {
  // "provider/model", or a bare model name for the configured provider.
  model?: string;
  onEvent?: EventSink;
}

// A conversation: the messages of finished turns. A failed turn leaves it as
// it was, so the next turn starts from a consistent history.
export class Conversation {
  messages: Message[] = [];

  // A conversation that goes on from turns kept elsewhere.
  static of(turns: { role: 'user' | 'assistant'; text: string }[]): Conversation {
    const conversation = new Conversation();
    conversation.messages = turns.map((t) =>
      t.role === 'user' ? { role: 'user', text: t.text } : { role: 'assistant', text: t.text, toolCalls: [] },
    );
    return conversation;
  }

  userTexts(): string[] {
    return this.messages.flatMap((m) => (m.role === 'user' ? [m.text] : []));
  }
}

export class Agent {
  readonly chat = new Conversation();

  constructor(private readonly opts: AgentOptions) {}

  async turn(text: string, conversation: Conversation, turn: TurnOptions = {}): Promise<string> {
    // Every provider refuses an empty message; say so before asking one.
    if (text.trim() === '') throw new Error('The message is empty; nothing was sent');
    const emit: EventSink = turn.onEvent ?? (() => undefined);
    const texts: string[] = [];
    const note = (line: string) => {
      texts.push(line);
      emit('text', line);
    };
    const model = this.model(turn.model);
    await this.opts.mcp.settled(TOOLS_WAIT_MS);
    const exposed = exposeTools(this.opts.mcp.tools());
    const routes = exposed.routes;
    let specs = exposed.specs;
    const working: Message[] = [...conversation.messages, { role: 'user', text }];
    let toolsRefused = false;
    for (let round = 0; ; round++) {
      const reply = await model.complete(this.systemPrompt(), working, specs);
      if (reply.toolsRefused) {
        // The rest of the turn asks without them.
        toolsRefused = true;
        specs = [];
      }
      // Calls cut off by the token limit are not whole: none is run.
      const toolCalls = reply.truncated ? [] : reply.toolCalls;
      working.push({ role: 'assistant', text: reply.text, toolCalls });
      if (reply.text !== '') note(reply.text);
      if (reply.truncated) {
        note("(The reply was cut off at the model's token limit.)");
        break;
      }
      if (toolCalls.length === 0) break;
      if (round === MAX_TOOL_ROUNDS) {
        // Every tool call needs its result in the history, also those not run.
        const skipped = toolCalls.map((c) => ({
          id: c.id,
          content: 'Not run: too many rounds of tool calls',
          isError: true,
        }));
        working.push({ role: 'tool', results: skipped });
        const stopped = `(Stopped after ${MAX_TOOL_ROUNDS} rounds of tool calls.)`;
        working.push({ role: 'assistant', text: stopped, toolCalls: [] });
        note(stopped);
        break;
      }
      const results: ToolResult[] = [];
      for (const call of toolCalls) {
        const route = routes.get(call.name);
        emit('tool_call', {
          id: call.id,
          name: route?.tool ?? call.name,
          server: route?.server ?? null,
          arguments: call.input,
        });
        const outcome = route
          ? await this.opts.mcp.callTool(route.server, route.tool, call.input)
          : { content: `Unknown tool: ${call.name}`, isError: true };
        emit('tool_result', {
          id: call.id,
          name: route?.tool ?? call.name,
          server: route?.server ?? null,
          content: outcome.content,
          is_error: outcome.isError,
        });
        results.push({ id: call.id, content: outcome.content, isError: outcome.isError });
      }
      working.push({ role: 'tool', results });
    }
    if (toolsRefused) note(`(Tools were not available: the model ${model.model} does not support them.)`);
    const answer = texts.join('\n\n');
    conversation.messages = working;
    emit('done', { text: answer });
    return answer;
  }

  private model(override: string | undefined): ChatModel {
    let spec = this.opts.model;
    if (override !== undefined && override !== '') {
      spec = override.includes('/') ? override : `${spec.slice(0, Math.max(spec.indexOf('/'), 0))}/${override}`;
    }
    if (spec === '') throw new Error('No model configured');
    return createModel(spec, this.opts.apiKey, this.opts.env);
  }

  private systemPrompt(): string {
    return [
      // "default" is what the desktop sends for an agent not yet registered.
      this.opts.agentName === 'default' || this.opts.agentName === ''
        ? "You are the user's AI agent in Orvane Desktop."
        : `You are ${this.opts.agentName}, the user's AI agent in Orvane Desktop.`,
      `The user's workspace folder is ${this.opts.workspacePath}.`,
      'Use the tools you are offered when they help; say plainly when something failed.',
    ].join('\n');
  }
}

// Tool names offered to the model must be unique and match [a-zA-Z0-9_-]{1,64}
// for every provider, so each is "<server>__<tool>" cleaned up, with a number
// added on a clash.
export function exposeTools(tools: McpTool[]): {
  specs: ToolSpec[];
  routes: Map<string, { server: string; tool: string }>;
} {
  const specs: ToolSpec[] = [];
  const routes = new Map<string, { server: string; tool: string }>();
  for (const t of tools) {
    const base = `${t.server}__${t.name}`.replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 60);
    let name = base;
    for (let n = 2; routes.has(name); n++) name = `${base}_${n}`;
    routes.set(name, { server: t.server, tool: t.name });
    specs.push({ name, description: t.description || `${t.name} (${t.server})`, inputSchema: t.inputSchema });
  }
  return { specs, routes };
}
