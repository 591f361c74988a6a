import { fireEvent, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands } from '../test/backend';
import { renderAt } from '../test/render';
import { NavBar } from './NavBar';

vi.mock('../api/invokeCommand', async (original) => ({ ...(await original<object>()), invokeCommand: vi.fn() }));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  answerCommands({});
});

describe('navigation bar', () => {
  it('shows no trust pill for a reputation of 0 and the defaults for the rest', () => {
    renderAt(<NavBar />);
    expect(screen.queryByTitle('View trust score')).not.toBeInTheDocument();
    expect(screen.getByText('Kavrel')).toBeVisible();
    expect(screen.getByRole('img', { name: 'Agent stopped' })).toHaveStyle({ background: 'var(--red)' });
  });

  it.each([
    [84.7, '84.7'],
    [90, '90.0'],
    [3.14159, '3.1'],
  ])('shows a reputation of %s as "%s" and opens the dashboard from it', (reputation, text) => {
    renderAt(<NavBar reputation={reputation} agentName="Nova" />, '/workspace');
    const pill = screen.getByTitle('View trust score');
    expect(pill).toHaveTextContent(new RegExp(`^${text.replace('.', '\\.')}$`));
    expect(screen.getByText('Nova')).toBeVisible();
    fireEvent.click(pill);
    expect(screen.getByTestId('path')).toHaveTextContent('/dashboard');
  });

  it.each([
    ['runs', { running: true, pid: 9 }, 'Agent running'],
    ['does not run', { running: false, pid: null }, 'Agent stopped'],
  ])('untold, shows the stored name and that the agent %s', async (_, status, dot) => {
    const calls = answerCommands({
      get_agent_status: status,
      get_agent_config: { name: 'Nerissa', model: 'openai/gpt-4o', api_key: '', agent_id: null },
    });
    renderAt(<NavBar />);
    expect(await screen.findByText('Nerissa')).toBeVisible();
    expect(await screen.findByRole('img', { name: dot })).toBeVisible();
    expect(calls.map((c) => c.cmd).sort()).toEqual(['get_agent_config', 'get_agent_status']);
  });

  it('asks nothing when the view tells it the name and the running state', async () => {
    const calls = answerCommands({});
    renderAt(<NavBar agentName="Nova" isRunning />);
    await waitFor(() => expect(screen.getByText('Nova')).toBeVisible());
    expect(calls).toEqual([]);
  });

  it('shows a lime dot while the agent runs', () => {
    renderAt(<NavBar isRunning />);
    expect(screen.getByRole('img', { name: 'Agent running' })).toHaveStyle({ background: 'var(--accent-lime)' });
  });

  it('marks the link of the current path and leads to the three views', () => {
    renderAt(<NavBar />, '/settings', '*');
    expect(screen.getByRole('link', { name: 'Settings' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('link', { name: 'Chat' })).not.toHaveAttribute('aria-current');
    fireEvent.click(screen.getByRole('link', { name: 'Chat' }));
    expect(screen.getByTestId('path')).toHaveTextContent('/workspace');
    fireEvent.click(screen.getByRole('button', { name: 'Open dashboard' }));
    expect(screen.getByTestId('path')).toHaveTextContent('/dashboard');
  });

  it('switches between light and dark from its theme button', () => {
    localStorage.setItem('orvane-theme', 'light');
    renderAt(<NavBar />);
    const button = screen.getByTitle('Switch to dark mode');
    expect(button).toHaveTextContent('🌙');
    fireEvent.click(button);
    expect(screen.getByTitle('Switch to light mode')).toHaveTextContent('☀️');
    expect(localStorage.getItem('orvane-theme')).toBe('dark');
  });
});
