import { screen } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { renderAt } from '../test/render';
import { AgentExplorerView } from './AgentExplorerView';

const user = userEvent.setup({ delay: null });
const shown = () => screen.queryAllByRole('article').map((a) => a.getAttribute('aria-label'));
const figure = (name: string) => screen.getByLabelText(name).lastChild?.textContent;

async function openExplorer() {
  renderAt(<AgentExplorerView />, '/explorer');
  await screen.findByText('Showing 6 of 6 agents');
}

describe('agent explorer', () => {
  it('counts all agents in the figures whatever the filter', async () => {
    await openExplorer();
    for (const filter of ['All', 'High Rep', 'Medium Rep']) {
      await user.click(screen.getByRole('button', { name: filter }));
      expect(['Total Agents', 'Avg Reputation', 'Total Attestations', 'Network'].map(figure)).toEqual([
        '6',
        '85.1',
        '1065',
        'Base L2',
      ]);
    }
  });

  it.each([
    ['High Rep', ['Kavrel', 'ResearchBot', 'DataAnalyst', 'SecurityBot']],
    ['Medium Rep', ['CodeHelper', 'ContentWriter']],
  ])('shows under %s only the agents in its range', async (filter, names) => {
    await openExplorer();
    await user.click(screen.getByRole('button', { name: filter }));
    expect(shown()).toEqual(names);
    expect(screen.getByRole('button', { name: filter })).toHaveClass('btn', 'btn-primary');
    expect(screen.getByRole('button', { name: 'All' })).toHaveClass('btn', 'btn-secondary');
  });

  it('searches names and descriptions ignoring case, and says when nothing matches', async () => {
    await openExplorer();
    await user.type(screen.getByPlaceholderText('Search agents by name or description...'), 'RESEARCH');
    expect(shown()).toEqual(['Kavrel', 'ResearchBot']);
    await user.type(screen.getByPlaceholderText('Search agents by name or description...'), 'zzz');
    expect(screen.getByText('No agents found')).toBeVisible();
    expect(screen.getByText('Showing 0 of 6 agents')).toBeVisible();
  });

  it('marks each card by its reputation and only logs a click', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await openExplorer();
    const marks = screen.getAllByTestId('trust-mark').map((m) => [m.textContent, m.style.color]);
    expect(marks[0]).toEqual(['✓', 'var(--accent-blue)']);
    // Lime itself is too pale as text on a light card; its deep shade stands in.
    expect(marks[3]).toEqual(['✓', 'var(--text-lime)']);
    await user.click(screen.getByRole('article', { name: 'CodeHelper' }));
    expect(log).toHaveBeenCalledWith('Clicked agent:', 'CodeHelper');
    expect(screen.getByTestId('path')).toHaveTextContent('/explorer');
    // The keyboard reaches the card and uses it as the pointer does.
    screen.getByRole('article', { name: 'SecurityBot' }).focus();
    await user.keyboard('{Enter}');
    expect(log).toHaveBeenLastCalledWith('Clicked agent:', 'SecurityBot');
  });
});
