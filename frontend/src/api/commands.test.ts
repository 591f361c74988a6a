import { afterEach, describe, expectTypeOf, it, vi } from 'vitest';
import { invokeCommand } from './invokeCommand';
import type { AgentConfig, ConversationSummary } from './records';

// These are checked by the type check that the page's build runs over the tests too: each call
// marked as an expected error must stay one, or the build fails.

afterEach(() => {
  delete window.__orvane;
});

describe('the command table', () => {
  it('refuses a misspelt command name or a wrong argument at build time', async () => {
    window.__orvane = { invoke: vi.fn().mockResolvedValue(null) };
    // @ts-expect-error: no command has this name
    await invokeCommand('get_agent_confg');
    // @ts-expect-error: the message goes under `message`
    await invokeCommand('send_message', { text: 'hi' });
    // @ts-expect-error: the message is missing
    await invokeCommand('send_message');
    // @ts-expect-error: `enabled` is a flag
    await invokeCommand('toggle_mcp_server', { name: 'memory', enabled: 'yes' });
    // @ts-expect-error: the command takes no argument
    await invokeCommand('get_agent_status', { verbose: true });
  });

  it('answers each command in the type of its answer', async () => {
    window.__orvane = { invoke: vi.fn().mockResolvedValue(null) };
    expectTypeOf(await invokeCommand('check_wallet_exists')).toEqualTypeOf<boolean>();
    expectTypeOf(await invokeCommand('get_agent_config')).toEqualTypeOf<AgentConfig | null>();
    expectTypeOf(await invokeCommand('search_conversations_cmd', { query: 'x' })).toEqualTypeOf<
      ConversationSummary[]
    >();
  });
});
