import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand } from '../api/invokeCommand';
import { answerThroughBridge } from '../test/backend';
import { renderAt } from '../test/render';
import { NavBar } from '../ui/NavBar';

const dot = () => screen.getByRole('img', { name: /Agent (running|stopped)/ });

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__orvane;
});

describe('the agent state every navigation bar shows', () => {
  const cases: Array<[string, () => Promise<unknown>]> = [
    ['a read refused because the runtime has ended', () => invokeCommand('list_mcp_servers')],
    ['a status read', () => invokeCommand('get_agent_status')],
  ];
  for (const [name, call] of cases) {
    it(`turns to stopped on ${name} made by another view`, async () => {
      let status: { running: boolean; pid: number | null } = { running: true, pid: 7 };
      answerThroughBridge({
        get_agent_status: () => status,
        get_agent_config: null,
        list_mcp_servers: () => Promise.reject('the agent has stopped'),
      });
      renderAt(<NavBar />, '/dashboard');
      await waitFor(() => expect(dot()).toHaveAttribute('data-status', 'running'));
      status = { running: false, pid: null };
      await act(() => call().catch(() => {}));
      expect(dot()).toHaveAttribute('data-status', 'stopped');
    });
  }
});
