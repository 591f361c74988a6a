// The one road from the page to the back end: the desktop shell injects
// `window.__orvane` at document start and answers every named command through it.
import type { CommandAnswer, CommandArgs, CommandName, CommandWithoutArgs } from './commands';

export interface CommandBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __orvane?: CommandBridge;
  }
}

export const BRIDGE_MISSING_TEXT = 'Command bridge not available: the page is not running inside Orvane Desktop';

/** The error text of a rejected call, whatever shape the rejection took. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Calls a back-end command. Resolves with its JSON result (null for a command
 * without one) and rejects with the back end's error text, a plain string.
 */
export function invokeCommand<Name extends CommandWithoutArgs>(cmd: Name): Promise<CommandAnswer<Name>>;
export function invokeCommand<Name extends CommandName>(
  cmd: Name,
  args: CommandArgs<Name>,
): Promise<CommandAnswer<Name>>;
export function invokeCommand(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = typeof window === 'undefined' ? undefined : window.__orvane;
  if (!bridge || typeof bridge.invoke !== 'function') {
    return Promise.reject(BRIDGE_MISSING_TEXT);
  }
  let pending: Promise<unknown>;
  try {
    pending = bridge.invoke(cmd, args);
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return Promise.resolve(pending).then(
    (value) => (value === undefined ? null : value),
    (error: unknown) => Promise.reject(errorText(error)),
  );
}
