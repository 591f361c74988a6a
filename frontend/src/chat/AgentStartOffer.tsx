import { useAgentState } from '../state/agentState';

/**
 * Shown above the chat while the agent is known not to run (it was never started, its start
 * failed or was declined, or its runtime has ended): starts it again, asking for the wallet's
 * password first when the wallet is locked.
 */
export function AgentStartOffer() {
  const { stopped, start } = useAgentState();
  if (!stopped) return null;
  return (
    <div role="status" className="chat-agent-offer">
      <span>The agent is not running.</span>
      <button type="button" className="btn btn-primary btn-small" onClick={() => void start()}>
        Start Agent
      </button>
    </div>
  );
}
