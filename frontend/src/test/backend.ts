import { vi } from 'vitest';
import { invokeCommand } from '../api/invokeCommand';

// Test files replace `invokeCommand` with
//   vi.mock('../api/invokeCommand', async (original) => ({ ...(await original()), invokeCommand: vi.fn() }));
// and then answer each command from a table here.

/** A command's answer: a value, or a function of the arguments that returns one or throws the error text. */
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface BackendCall {
  cmd: string;
  args: Record<string, unknown>;
}

export function answerCommands(answers: Record<string, Answer>): BackendCall[] {
  const calls: BackendCall[] = [];
  vi.mocked(invokeCommand).mockImplementation((cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    if (!(cmd in answers)) return Promise.reject(`Command ${cmd} not found`);
    const answer = answers[cmd];
    try {
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer) as Promise<never>;
    } catch (error) {
      return Promise.reject(error);
    }
  });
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
