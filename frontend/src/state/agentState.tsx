import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useDialog, type DialogApi } from '../ui/dialog';
import { invokeCommand, watchAgentRunning } from '../api/invokeCommand';
import type { AgentConfig, AgentStatus } from '../api/records';
import { AGENT_STATUS_EVENT, onShellEvent } from '../api/shellEvents';
import { useToast, type ToastApi } from '../ui/toast';

export const UNLOCK_QUESTION = 'Enter your wallet password to start the agent:';

/** The name shown for an agent whose configuration holds none. */
export const DEFAULT_AGENT_NAME = 'Kavrel';

/** The agent as the navigation bar shows it: whether its runtime runs, and its stored name. */
export interface AgentSummary {
  running: boolean;
  name: string;
}

export interface AgentStateApi extends AgentSummary {
  /** An answer has said that the agent does not run, and no start is under way. */
  stopped: boolean;
  /** Asks the back end again for the agent's status and stored name (one request at a time). */
  refresh: () => Promise<void>;
  /** Takes what a view has just learnt itself, so that no view asks twice. */
  report: (learnt: Partial<AgentSummary>) => void;
  /**
   * Starts the agent runtime unless it runs, first unlocking the wallet with the password the
   * user is asked for. One start at a time: asked again while one is under way (the workspace
   * shown again while its password question stands), it answers that one.
   */
  start: () => Promise<void>;
  /**
   * The workspace's start: the first one in the page's life starts the agent as `start` does;
   * every later one only asks its status again, so that an agent that has stopped since is
   * offered to be started, never started again unasked.
   */
  startOnce: () => Promise<void>;
  /**
   * Unlocks a wallet file that is not unlocked yet with the password the user is asked for;
   * false when the user declined. One question at a time.
   */
  unlock: () => Promise<boolean>;
}

/**
 * Makes sure a wallet is loaded before the agent starts: a wallet file that is not
 * unlocked yet is unlocked with the password the user gives. False when the user
 * declined; a missing wallet file is left for the agent start to report.
 */
async function unlockWallet(dialog: DialogApi): Promise<boolean> {
  try {
    if (await invokeCommand('get_wallet_address')) return true;
    if (!(await invokeCommand('check_wallet_exists'))) return true;
  } catch (error) {
    console.error('Failed to check wallet:', error);
    return true;
  }
  // A wrong password is said in the same question, which stays open: between two tries
  // there is no moment in which a key could reach the page behind it.
  const check = async (password: string) => {
    try {
      await invokeCommand('load_wallet', { password });
      return null;
    } catch (error) {
      console.error('Failed to load wallet:', error);
      return String(error);
    }
  };
  return (await dialog.prompt(UNLOCK_QUESTION, '', { secret: true, check })) !== null;
}

// The start runs to its end whatever view is shown meanwhile: a wallet unlocked from the
// question always goes on to start the agent.
async function startAgent(unlock: () => Promise<boolean>, toast: ToastApi, setRunning: (running: boolean) => void) {
  let status: AgentStatus;
  try {
    status = await invokeCommand('get_agent_status');
  } catch (error) {
    console.error('Failed to get agent status:', error);
    setRunning(false);
    return;
  }
  setRunning(status.running === true);
  if (status.running || !(await unlock())) return;
  try {
    await invokeCommand('start_agent');
    setRunning(true);
  } catch (error) {
    console.error('Failed to start agent:', error);
    toast.error(`Failed to start agent: ${error}`);
  }
}

export const shownName = (config: AgentConfig | null | undefined) => config?.name || DEFAULT_AGENT_NAME;

const AgentStateContext = createContext<AgentStateApi | null>(null);

/**
 * What is last known of the agent, kept across the views so that each navigation bar shows
 * it at once; the bar of a view that loads nothing of the agent itself asks again when shown.
 */
export function AgentStateProvider({ initialName, children }: { initialName?: string; children: ReactNode }) {
  const [summary, setSummary] = useState<AgentSummary>({ running: false, name: initialName || DEFAULT_AGENT_NAME });
  // Whether any answer has told yet whether the agent runs: until then it is not known stopped.
  const [heard, setHeard] = useState(false);
  const [startUnderWay, setStartUnderWay] = useState(false);
  const asking = useRef<Promise<void> | null>(null);
  const starting = useRef<Promise<void> | null>(null);
  const unlocking = useRef<Promise<boolean> | null>(null);
  const dialog = useDialog();
  const toast = useToast();

  const report = useCallback((learnt: Partial<AgentSummary>) => {
    if (learnt.running !== undefined) setHeard(true);
    setSummary((was) => ({ ...was, ...learnt }));
  }, []);

  // Whatever view made the call, an answer that shows the agent stopped (or running) is shown
  // by every navigation bar at once.
  useEffect(() => watchAgentRunning((running) => report({ running })), [report]);
  // The back end tells of each start and end of the runtime itself, asked or not.
  useEffect(
    () => onShellEvent<AgentStatus>(AGENT_STATUS_EVENT, (status) => report({ running: status?.running === true })),
    [report],
  );

  const refresh = useCallback(() => {
    asking.current ??= (async () => {
      const [status, config] = await Promise.allSettled([
        invokeCommand('get_agent_status'),
        invokeCommand('get_agent_config'),
      ]);
      if (status.status === 'fulfilled') report({ running: status.value?.running === true });
      else console.error('Failed to get agent status:', status.reason);
      if (config.status === 'fulfilled') report({ name: shownName(config.value) });
      else console.error('Failed to load agent configuration:', config.reason);
    })().finally(() => {
      asking.current = null;
    });
    return asking.current;
  }, [report]);

  const unlock = useCallback(() => {
    unlocking.current ??= unlockWallet(dialog).finally(() => {
      unlocking.current = null;
    });
    return unlocking.current;
  }, [dialog]);

  const start = useCallback(() => {
    if (!starting.current) {
      setStartUnderWay(true);
      starting.current = startAgent(unlock, toast, (running) => report({ running })).finally(() => {
        starting.current = null;
        setStartUnderWay(false);
      });
    }
    return starting.current;
  }, [unlock, toast, report]);

  const startedOnce = useRef(false);
  const startOnce = useCallback(() => {
    if (startedOnce.current) return refresh();
    startedOnce.current = true;
    return start();
  }, [refresh, start]);

  const stopped = heard && !summary.running && !startUnderWay;
  const api = useMemo<AgentStateApi>(
    () => ({ ...summary, stopped, refresh, report, start, startOnce, unlock }),
    [summary, stopped, refresh, report, start, startOnce, unlock],
  );
  return <AgentStateContext.Provider value={api}>{children}</AgentStateContext.Provider>;
}

export function useAgentState(): AgentStateApi {
  const value = useContext(AgentStateContext);
  if (!value) throw new Error('useAgentState must be used within AgentStateProvider');
  return value;
}
