import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { renderAt } from '../test/render';
import { NavBar } from './NavBar';

describe('navigation bar', () => {
  it('shows no trust pill for a reputation of 0 and the defaults for the rest', () => {
    renderAt(<NavBar />);
    expect(screen.queryByTitle('View trust score')).not.toBeInTheDocument();
    expect(screen.getByText('Kavrel')).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'Agent stopped' })).toHaveStyle({ background: '#FF6B6B' });
  });

  it.each([
    [84.7, '84.7'],
    [90, '90.0'],
    [3.14159, '3.1'],
  ])('shows a reputation of %s as "%s" and opens the dashboard from it', (reputation, text) => {
    renderAt(<NavBar reputation={reputation} agentName="Nova" />, '/workspace');
    const pill = screen.getByTitle('View trust score');
    expect(pill).toHaveTextContent(new RegExp(`^${text.replace('.', '\\.')}$`));
    expect(screen.getByText('Nova')).toBeInTheDocument();
    fireEvent.click(pill);
    expect(screen.getByTestId('path')).toHaveTextContent('/dashboard');
  });

  it('shows a lime dot while the agent runs', () => {
    renderAt(<NavBar isRunning />);
    expect(screen.getByRole('img', { name: 'Agent running' })).toHaveStyle({ background: 'var(--lime)' });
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
