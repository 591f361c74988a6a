import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING_TEXT, invokeCommand } from './invokeCommand';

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
