import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING_TEXT, invokeCommand, watchAgentRunning } from './invokeCommand';

afterEach(() => {
  delete window.__orvane;
});

describe('invokeCommand', () => {
  it('hands the command name and arguments to the shell and answers its result', async () => {
    const invoke = vi.fn().mockResolvedValue({ name: 'Kavrel' });
    window.__orvane = { invoke };
    await expect(invokeCommand('get_agent_config')).resolves.toEqual({ name: 'Kavrel' });
    await invokeCommand('set_model', { model: 'openai/gpt-4o' });
    expect(invoke.mock.calls).toEqual([
      ['get_agent_config', {}],
      ['set_model', { model: 'openai/gpt-4o' }],
    ]);
  });

  it('answers null for a command without a result', async () => {
    window.__orvane = { invoke: vi.fn().mockResolvedValue(undefined) };
    await expect(invokeCommand('stop_agent')).resolves.toBeNull();
  });

  it('passes the back end error text on unchanged', async () => {
    window.__orvane = { invoke: vi.fn().mockRejectedValue('Agent not running') };
    await expect(invokeCommand('send_message', { message: 'hi', conversationId: null })).rejects.toBe(
      'Agent not running',
    );
  });

  it('turns a thrown error into its text', async () => {
    window.__orvane = {
      invoke: () => {
        throw new Error('bridge broke');
      },
    };
    await expect(invokeCommand('get_model')).rejects.toBe('bridge broke');
  });

  it('refuses with a clear text when the page runs outside the desktop shell', async () => {
    await expect(invokeCommand('get_model')).rejects.toBe(BRIDGE_MISSING_TEXT);
  });
});

describe('what the answers tell of the agent', () => {
  const call = invokeCommand as (cmd: string) => Promise<unknown>;
  const answered = (value: unknown) => async (): Promise<unknown> => value;
  const refused = (text: string) => async (): Promise<unknown> => {
    throw text;
  };
  const cases: Array<[string, string, () => Promise<unknown>, boolean[]]> = [
    ['a send refused because the runtime has ended', 'send_message', refused('the agent has stopped'), [false]],
    ['a read refused because no runtime is held', 'list_recipes', refused('Agent not running'), [false]],
    ['a status read saying it runs', 'get_agent_status', answered({ running: true, pid: 7 }), [true]],
    ['a status read saying it has stopped', 'get_agent_status', answered({ running: false, pid: null }), [false]],
    ['a start that succeeded', 'start_agent', answered(null), [true]],
    ['a stop that succeeded', 'stop_agent', answered(null), [false]],
    ['a send refused for another reason', 'send_message', refused('invalid x-api-key'), []],
    ['an answer of another command', 'list_recipes', answered([]), []],
  ];
  for (const [name, cmd, invoke, told] of cases) {
    it(`tells every watcher of ${name}`, async () => {
      window.__orvane = { invoke };
      const heard: boolean[] = [];
      const stop = watchAgentRunning((running) => heard.push(running));
      await call(cmd).catch(() => {});
      stop();
      await call(cmd).catch(() => {});
      expect(heard).toEqual(told);
    });
  }
});
