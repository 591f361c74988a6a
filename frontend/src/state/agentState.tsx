import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { useDialog, type DialogApi } from '../ui/dialog';
import { invokeCommand } from '../api/invokeCommand';
import type { AgentConfig, AgentStatus } from '../api/records';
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
async function startAgent(dialog: DialogApi, toast: ToastApi, setRunning: (running: boolean) => void) {
  let status: AgentStatus;
  try {
    status = await invokeCommand('get_agent_status');
  } catch (error) {
    console.error('Failed to get agent status:', error);
    setRunning(false);
    return;
  }
  setRunning(status.running === true);
  if (status.running || !(await unlockWallet(dialog))) return;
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
  const asking = useRef<Promise<void> | null>(null);
  const starting = useRef<Promise<void> | null>(null);
  const dialog = useDialog();
  const toast = useToast();

  const report = useCallback((learnt: Partial<AgentSummary>) => setSummary((was) => ({ ...was, ...learnt })), []);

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

  const start = useCallback(() => {
    starting.current ??= startAgent(dialog, toast, (running) => report({ running })).finally(() => {
      starting.current = null;
    });
    return starting.current;
  }, [dialog, toast, report]);

  const api = useMemo<AgentStateApi>(() => ({ ...summary, refresh, report, start }), [summary, refresh, report, start]);
  return <AgentStateContext.Provider value={api}>{children}</AgentStateContext.Provider>;
}

export function useAgentState(): AgentStateApi {
  const value = useContext(AgentStateContext);
  if (!value) throw new Error('useAgentState must be used within AgentStateProvider');
  return value;
}
