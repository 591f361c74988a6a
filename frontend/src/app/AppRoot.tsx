import { useCallback, useEffect, useState } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { ChatWorkspace } from '../chat/ChatWorkspace';
import { DashboardView } from '../dashboard/DashboardView';
import { AgentExplorerView } from '../explorer/AgentExplorerView';
import { MarketplaceView } from '../marketplace/MarketplaceView';
import { RecipesView } from '../recipes/RecipesView';
import { SettingsView } from '../settings/SettingsView';
import { SetupWizard } from '../setup/SetupWizard';
import { AgentStateProvider, shownName } from '../state/agentState';
import { DialogProvider } from '../ui/dialog';
import { invokeCommand } from '../api/invokeCommand';
import type { AgentConfig } from '../api/records';
import { ThemeProvider } from '../state/theme';
import { ToastProvider } from '../ui/toast';
import '../ui/ui.css';
import { RestartNotice } from './RestartNotice';

type Gate = 'pending' | 'open' | 'closed';

/** Set up means: a wallet file exists and an agent configuration is held. */
async function decideGate(): Promise<{ gate: Gate; config?: AgentConfig | null }> {
  try {
    const walletExists = await invokeCommand('check_wallet_exists');
    const config = await invokeCommand('get_agent_config');
    return { gate: walletExists === true && config !== null && config !== undefined ? 'open' : 'closed', config };
  } catch (error) {
    console.error('Failed to check setup:', error);
    return { gate: 'closed' };
  }
}

export function AppRoot() {
  const [gate, setGate] = useState<Gate>('pending');
  const [agentName, setAgentName] = useState<string>();

  useEffect(() => {
    let live = true;
    void decideGate().then(({ gate: decided, config }) => {
      if (!live) return;
      setAgentName(shownName(config));
      // The wizard may have opened the gate while the check was still running.
      setGate((current) => (current === 'pending' ? decided : current));
    });
    return () => {
      live = false;
    };
  }, []);

  const openGate = useCallback(() => setGate('open'), []);

  if (gate === 'pending') {
    return (
      <div className="app-pending">
        <div className="loading loading-ring" role="progressbar" aria-label="Loading" />
      </div>
    );
  }

  return (
    <ThemeProvider>
      <ToastProvider>
        <RestartNotice />
        <DialogProvider>
          <AgentStateProvider initialName={agentName}>
            <BrowserRouter>
              <Routes>
                <Route path="/" element={<Navigate to={gate === 'open' ? '/workspace' : '/setup'} replace />} />
                <Route path="/setup" element={<SetupWizard onComplete={openGate} />} />
                <Route path="/workspace" element={<ChatWorkspace />} />
                <Route path="/dashboard" element={<DashboardView />} />
                <Route path="/explorer" element={<AgentExplorerView />} />
                <Route path="/marketplace" element={<MarketplaceView />} />
                <Route path="/recipes" element={<RecipesView />} />
                <Route path="/settings" element={<SettingsView />} />
              </Routes>
            </BrowserRouter>
          </AgentStateProvider>
        </DialogProvider>
      </ToastProvider>
    </ThemeProvider>
  );
}
