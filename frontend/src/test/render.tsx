import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { AgentStateProvider } from '../shared/agentState';
import { DialogProvider } from '../shared/dialog';
import { ThemeProvider } from '../shared/theme';
import { ToastProvider } from '../shared/toast';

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
