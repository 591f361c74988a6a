import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { invokeCommand } from './invokeCommand';
import type { AgentConfig } from './records';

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

  const api = useMemo<AgentStateApi>(() => ({ ...summary, refresh, report }), [summary, refresh, report]);
  return <AgentStateContext.Provider value={api}>{children}</AgentStateContext.Provider>;
}

export function useAgentState(): AgentStateApi {
  const value = useContext(AgentStateContext);
  if (!value) throw new Error('useAgentState must be used within AgentStateProvider');
  return value;
}
