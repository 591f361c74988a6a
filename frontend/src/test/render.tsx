import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { AgentStateProvider } from '../state/agentState';
import { DialogProvider } from '../ui/dialog';
import { ThemeProvider } from '../state/theme';
import { ToastProvider } from '../ui/toast';

function Where() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

/** Renders `element` at `path` inside the page's providers; the current path is shown in data-testid "path". */
export function renderAt(element: ReactElement, path = '/', routePath = path) {
  return render(
    <ThemeProvider>
      <ToastProvider>
        <DialogProvider>
          <AgentStateProvider>
            <MemoryRouter initialEntries={[path]}>
              <Routes>
                <Route path={routePath} element={element} />
                <Route path="*" element={null} />
              </Routes>
              <Where />
            </MemoryRouter>
          </AgentStateProvider>
        </DialogProvider>
      </ToastProvider>
    </ThemeProvider>,
  );
}
