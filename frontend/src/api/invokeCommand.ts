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

// The back end's error texts of a call to an agent runtime that has ended since it was
// started, and of one made while no runtime is held.
const AGENT_STOPPED_TEXT = 'the agent has stopped';
const AGENT_NOT_RUNNING_TEXT = 'Agent not running';

type AgentWatcher = (running: boolean) => void;
type Outcome = { value: unknown } | { error: string };
const agentWatchers = new Set<AgentWatcher>();

/**
 * Calls `watcher` with whether the agent runtime runs each time an answer, of any view's call,
 * says so; returns the unsubscribe.
 */
export function watchAgentRunning(watcher: AgentWatcher): () => void {
  agentWatchers.add(watcher);
  return () => agentWatchers.delete(watcher);
}

// What an answer tells of the agent runtime: a status read, a start or stop that succeeded,
// or any call refused because no runtime runs.
function runningShownBy(cmd: string, outcome: Outcome): boolean | undefined {
  if ('error' in outcome) {
    return outcome.error === AGENT_STOPPED_TEXT || outcome.error === AGENT_NOT_RUNNING_TEXT ? false : undefined;
  }
  if (cmd === 'get_agent_status') return (outcome.value as { running?: unknown } | null)?.running === true;
  if (cmd === 'start_agent') return true;
  if (cmd === 'stop_agent') return false;
  return undefined;
}

function tellWatchers(cmd: string, outcome: Outcome) {
  const running = runningShownBy(cmd, outcome);
  if (running === undefined) return;
  for (const watcher of agentWatchers) watcher(running);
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
    (answer) => {
      const value = answer === undefined ? null : answer;
      tellWatchers(cmd, { value });
      return value;
    },
    (error: unknown) => {
      const text = errorText(error);
      tellWatchers(cmd, { error: text });
      return Promise.reject(text);
    },
  );
}
