import { vi } from 'vitest';
import { invokeCommand } from '../api/invokeCommand';

// Test files replace `invokeCommand` with
//   vi.mock('../api/invokeCommand', async (original) => ({ ...(await original()), invokeCommand: vi.fn() }));
// and then answer each command from a table here (or answer through the bridge itself).

/** A command's answer: a value, or a function of the arguments that returns one or throws the error text. */
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface BackendCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Answers each call from the table, noting it in `calls`.
function answering(answers: Record<string, Answer>, calls: BackendCall[]) {
  return (cmd: string, args: Record<string, unknown> = {}): Promise<never> => {
    calls.push({ cmd, args });
    if (!(cmd in answers)) return Promise.reject(`Command ${cmd} not found`);
    const answer = answers[cmd];
    try {
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer) as Promise<never>;
    } catch (error) {
      return Promise.reject(error);
    }
  };
}

export function answerCommands(answers: Record<string, Answer>): BackendCall[] {
  const calls: BackendCall[] = [];
  vi.mocked(invokeCommand).mockImplementation(answering(answers, calls));
  return calls;
}

/**
 * Answers from the table through the shell's bridge under the real `invokeCommand`, for a
 * test of what the page makes of every answer whatever view asked (no mock of the module).
 */
export function answerThroughBridge(answers: Record<string, Answer>): BackendCall[] {
  const calls: BackendCall[] = [];
  window.__orvane = { invoke: answering(answers, calls) };
  return calls;
}

/** An answer that rejects with the given error text. */
export function fails(text: string): () => never {
  return () => {
    throw text;
  };
}

/** An answer that waits until the test releases it. */
export function held<T>(value: T): { answer: () => Promise<T>; release: () => void } {
  let release = () => {};
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  return { answer: () => gate.then(() => value), release };
}
