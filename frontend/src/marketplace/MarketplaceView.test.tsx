import { screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer, type BackendCall } from '../test/backend';
import { renderAt } from '../test/render';
import { DEPARTMENTS, MarketplaceView } from './MarketplaceView';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

const suite = (id: string, name: string, department: string, description: string) => ({
  id,
  name,
  department,
  description,
  icon: '📦',
  tags: [],
  estimated_setup_time: '2 min',
  required_api_keys: null,
  agent_count: 3,
  skill_count: 5,
  workflow_count: 2,
});

const SUITES = [
  suite('finance', 'Finance Suite', 'Finance', 'Budgets and forecasts'),
  suite('growth', 'Growth Kit', 'Marketing', 'Campaigns that define the funnel'),
  suite('ledger', 'Ledger Tools', 'Finance Ops', 'Reconcile accounts'),
];

const DETAILS = {
  id: 'growth',
  icon: '📈',
  name: 'Growth Kit',
  description: 'Campaigns that define the funnel',
  agents: [{ icon: '🧑', name: 'Planner', role: 'Campaign lead', description: 'Plans campaigns' }],
  skills: [{ name: 'Copy', category: 'writing', description: 'Writes copy' }],
  workflows: [{ name: 'Launch', description: 'Launch a campaign', steps: ['Brief', 'Draft', 'Ship'] }],
};

const BACKEND: Record<string, Answer> = {
  list_marketplace_suites: SUITES,
  get_installed_suites: ['ledger'],
  get_marketplace_suite: DETAILS,
  install_suite: null,
  uninstall_suite: null,
};

const user = userEvent.setup({ delay: null });
let calls: BackendCall[] = [];
const card = (name: string) => within(screen.getByRole('article', { name }));
const shownSuites = () => screen.queryAllByRole('article').map((a) => a.getAttribute('aria-label'));

async function openMarketplace(overrides: Record<string, Answer> = {}) {
  calls = answerCommands({ ...BACKEND, ...overrides });
  renderAt(<MarketplaceView />, '/marketplace');
  await waitFor(() => expect(screen.queryByRole('progressbar')).not.toBeInTheDocument());
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('suite filter', () => {
  it('offers the department chips in order with "All" chosen', async () => {
    await openMarketplace();
    const chips = within(screen.getByRole('group', { name: 'Departments' })).getAllByRole('button');
    expect(chips.map((c) => c.textContent)).toEqual([...DEPARTMENTS]);
    expect(chips[0]).toHaveAttribute('aria-pressed', 'true');
    expect(shownSuites()).toEqual(['Finance Suite', 'Growth Kit', 'Ledger Tools']);
  });

  it('shows only the suites whose department is exactly the chosen one', async () => {
    await openMarketplace();
    await user.click(screen.getByRole('button', { name: 'Finance' }));
    expect(shownSuites()).toEqual(['Finance Suite']);
    await user.click(screen.getByRole('button', { name: 'Legal' }));
    expect(screen.getByText('No suites found matching your search.')).toBeVisible();
  });

  it('searches names and descriptions ignoring case, together with the department', async () => {
    await openMarketplace();
    await user.type(screen.getByPlaceholderText('Search suites...'), 'FIN');
    expect(shownSuites()).toEqual(['Finance Suite', 'Growth Kit']);
    await user.click(screen.getByRole('button', { name: 'Marketing' }));
    expect(shownSuites()).toEqual(['Growth Kit']);
  });

  it('shows no suites when the marketplace cannot be loaded', async () => {
    await openMarketplace({ get_installed_suites: fails('Agent not running') });
    expect(screen.getByText('No suites found matching your search.')).toBeVisible();
    expect(console.error).toHaveBeenCalledWith('Failed to load marketplace:', 'Agent not running');
  });
});

describe('install buttons', () => {
  it('marks an installed suite and offers to uninstall it, in place after the uninstall', async () => {
    await openMarketplace();
    expect(card('Ledger Tools').getByText('Installed ✓')).toBeVisible();
    expect(card('Finance Suite').queryByText('Installed ✓')).toBeNull();
    await user.click(card('Ledger Tools').getByRole('button', { name: 'Uninstall' }));
    expect(await card('Ledger Tools').findByRole('button', { name: 'Install — 2 min setup' })).toBeVisible();
    expect(card('Ledger Tools').queryByText('Installed ✓')).toBeNull();
    expect(calls.filter((c) => c.cmd === 'uninstall_suite').map((c) => c.args)).toEqual([{ suiteId: 'ledger' }]);
    expect(calls.filter((c) => c.cmd === 'list_marketplace_suites')).toHaveLength(1);
  });

  it('shows "Installing..." disabled while the install runs, then the installed mark', async () => {
    const install = held(null);
    await openMarketplace({ install_suite: install.answer });
    await user.click(card('Finance Suite').getByRole('button', { name: 'Install — 2 min setup' }));
    const busy = card('Finance Suite').getByRole('button', { name: 'Installing...' });
    expect(busy).toBeDisabled();
    expect(busy).toHaveStyle({ opacity: '0.6' });
    expect(card('Growth Kit').getByRole('button', { name: 'Install — 2 min setup' })).toBeEnabled();
    install.release();
    expect(await card('Finance Suite').findByText('Installed ✓')).toBeVisible();
    expect(card('Finance Suite').getByRole('button', { name: 'Uninstall' })).toBeVisible();
  });

  it.each([
    [
      'install',
      'install_suite',
      'Finance Suite',
      'Install — 2 min setup',
      'Failed to install suite. Please try again.',
    ],
    ['uninstall', 'uninstall_suite', 'Ledger Tools', 'Uninstall', 'Failed to uninstall suite. Please try again.'],
  ])('tells a failed %s in a page dialog and changes nothing', async (_, cmd, name, label, text) => {
    await openMarketplace({ [cmd]: fails('Agent not running') });
    await user.click(card(name).getByRole('button', { name: label }));
    const alert = await screen.findByRole('alertdialog', { name: text });
    expect(card(name).getByRole('button', { name: label })).toBeEnabled();
    await user.click(within(alert).getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});

describe('suite details', () => {
  it('opens on the agents tab and switches between the three tabs', async () => {
    await openMarketplace();
    await user.click(card('Growth Kit').getByRole('button', { name: 'View Details' }));
    const dialog = within(await screen.findByRole('dialog', { name: 'Growth Kit' }));
    expect(dialog.getByRole('tab', { name: 'Agents' })).toHaveAttribute('aria-selected', 'true');
    expect(dialog.getByText('Campaign lead')).toBeVisible();
    await user.click(dialog.getByRole('tab', { name: 'Skills' }));
    expect(dialog.getByText('writing')).toBeVisible();
    expect(dialog.queryByText('Campaign lead')).toBeNull();
    await user.click(dialog.getByRole('tab', { name: 'Workflows' }));
    expect(dialog.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['1Brief', '2Draft', '3Ship']);
    expect(calls.find((c) => c.cmd === 'get_marketplace_suite')?.args).toEqual({ suiteId: 'growth' });
  });

  it('closes at once when "Install Suite" is pressed and installs the suite', async () => {
    await openMarketplace();
    await user.click(card('Growth Kit').getByRole('button', { name: 'View Details' }));
    await user.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Install Suite' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(await card('Growth Kit').findByText('Installed ✓')).toBeVisible();
  });

  it('opens no dialog when the details cannot be loaded', async () => {
    await openMarketplace({ get_marketplace_suite: fails('Suite not found') });
    await user.click(card('Growth Kit').getByRole('button', { name: 'View Details' }));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to load suite details:', 'Suite not found'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
