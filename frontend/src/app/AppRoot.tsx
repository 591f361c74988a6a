import { useCallback, useEffect, useState } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router';
import { ChatWorkspace } from '../chat/ChatWorkspace';
import { DashboardView } from '../dashboard/DashboardView';
import { AgentExplorerView } from '../explorer/AgentExplorerView';
import { MarketplaceView } from '../marketplace/MarketplaceView';
import { RecipesView } from '../recipes/RecipesView';
import { SettingsView } from '../settings/SettingsView';
import { SetupWizard } from '../setup/SetupWizard';
import { DialogProvider } from '../shared/dialog';
import { invokeCommand } from '../shared/invokeCommand';
import type { AgentConfig } from '../shared/records';
import { ThemeProvider } from '../shared/theme';
import { ToastProvider } from '../shared/toast';

type Gate = 'pending' | 'open' | 'closed';

/** Set up means: a wallet file exists and an agent configuration is held. */
async function decideGate(): Promise<Gate> {
  try {
    const walletExists = await invokeCommand<boolean>('check_wallet_exists');
    const config = await invokeCommand<AgentConfig | null>('get_agent_config');
    return walletExists === true && config !== null && config !== undefined ? 'open' : 'closed';
  } catch (error) {
    console.error('Failed to check setup:', error);
    return 'closed';
  }
}

export function AppRoot() {
  const [gate, setGate] = useState<Gate>('pending');

  useEffect(() => {
    let live = true;
    void decideGate().then((decided) => {
      // The wizard may have opened the gate while the check was still running.
      if (live) setGate((current) => (current === 'pending' ? decided : current));
    });
    return () => {
      live = false;
    };
  }, []);

  const openGate = useCallback(() => setGate('open'), []);

  if (gate === 'pending') {
    return (
      <div
        style={{
          height: '100vh',
          background: 'var(--cream)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <div className="loading" role="progressbar" aria-label="Loading" style={{ width: 40, height: 40 }} />
      </div>
    );
  }

  return (
    <ThemeProvider>
      <ToastProvider>
        <DialogProvider>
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
        </DialogProvider>
      </ToastProvider>
    </ThemeProvider>
  );
}
