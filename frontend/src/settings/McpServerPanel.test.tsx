import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, type Answer, type BackendCall } from '../test/backend';
import { renderAt } from '../test/render';
import { McpServerPanel } from './McpServerPanel';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

const CATALOGUE = [
  { name: 'filesystem', category: 'core', command: 'npx', args: [], auto_start: true, built_in: true },
  {
    name: 'brave-search',
    category: 'search',
    env: { BRAVE_API_KEY: '' },
    command: 'npx',
    args: [],
    auto_start: false,
    built_in: true,
  },
  { name: 'fetch', category: 'web', command: 'npx', args: [], auto_start: true, built_in: true },
  {
    name: 'github',
    category: 'dev',
    env: { GITHUB_PERSONAL_ACCESS_TOKEN: '' },
    command: 'npx',
    args: [],
    auto_start: false,
    built_in: true,
  },
  { name: 'playwright', category: 'browser', command: 'npx', args: [], auto_start: false, built_in: true },
  { name: 'memory', category: 'core', command: 'npx', args: [], auto_start: true, built_in: true },
];
const CATEGORIES = ['browser', 'core', 'dev', 'search', 'web'];

const server = (name: string, more: Record<string, unknown> = {}) => ({
  name,
  description: `${name} server`,
  status: 'disabled',
  tool_count: 0,
  enabled: false,
  built_in: true,
  error: null,
  ...more,
});

const SERVERS = [
  server('memory', { status: 'connected', enabled: true, tool_count: 9 }),
  server('filesystem', { status: 'error', enabled: true, error: 'spawn npx ENOENT' }),
  server('brave-search'),
  server('github', { status: 'connecting', enabled: true }),
  server('mystery'),
  server('notes', { built_in: false, status: 'connected', enabled: true, tool_count: 2 }),
  server('fetch', { built_in: false }),
];

const BACKEND: Record<string, Answer> = {
  list_mcp_servers: SERVERS,
  get_builtin_mcp_servers: CATALOGUE,
  get_mcp_categories: CATEGORIES,
  list_mcp_tools: [
    { name: 'read_graph', server_name: 'memory' },
    { name: 'add_note', server_name: 'notes' },
    { name: 'left_over', server_name: 'gone' },
  ],
  toggle_mcp_server: null,
  add_mcp_server: null,
  remove_mcp_server: null,
  update_mcp_server_config: null,
};

const user = userEvent.setup({ delay: null });
let calls: BackendCall[] = [];
const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const count = (cmd: string) => argsOf(cmd).length;
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const groupNames = () => screen.queryAllByRole('group').map((g) => g.getAttribute('aria-label'));
const namesIn = (group: string) =>
  within(screen.getByRole('group', { name: group }))
    .queryAllByTestId(/^server-/)
    .map((row) => row.dataset.testid!.slice('server-'.length));

async function openPanel(overrides: Record<string, Answer> = {}) {
  calls = answerCommands({ ...BACKEND, ...overrides });
  renderAt(<McpServerPanel />, '/settings');
  await screen.findByRole('heading', { name: 'MCP Servers' });
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe('server list', () => {
  it('groups the servers by catalogue category, the other built-in ones, then the ones not built in', async () => {
    await openPanel();
    expect(groupNames()).toEqual([...CATEGORIES, 'other', 'custom']);
    expect(namesIn('browser')).toEqual([]);
    expect(namesIn('core')).toEqual(['memory', 'filesystem']);
    expect(namesIn('web')).toEqual(['fetch']);
    // A built-in server the catalogue does not name (one a distro switches on) has a card too.
    expect(namesIn('other')).toEqual(['mystery']);
    expect(namesIn('custom')).toEqual(['notes', 'fetch']);
    expect(screen.getByText('💻 Dev')).toBeVisible();
    expect(screen.getByText('📦 Other')).toBeVisible();
    expect(screen.getByText('📦 Custom')).toBeVisible();
    expect(screen.getByText('MCP (Model Context Protocol) servers provide 2 tools across 7 servers')).toBeVisible();
  });

  it('counts only the servers it shows a card for, and their tools', async () => {
    await openPanel({ get_mcp_categories: fails('Agent not running') });
    // Without the categories the catalogue's servers have no group; the others still show.
    expect(groupNames()).toEqual(['other', 'custom']);
    expect(screen.getByText('MCP (Model Context Protocol) servers provide 1 tools across 3 servers')).toBeVisible();
  });

  it('marks the servers whose catalogue variables are empty "NEEDS SETUP" and the built-in ones "BUILT-IN"', async () => {
    await openPanel();
    const row = (name: string) => within(screen.getAllByTestId(`server-${name}`)[0]!);
    for (const name of ['brave-search', 'github']) expect(row(name).getByText('NEEDS SETUP')).toBeVisible();
    for (const name of ['memory', 'filesystem', 'notes']) expect(row(name).queryByText('NEEDS SETUP')).toBeNull();
    expect(row('memory').getByText('BUILT-IN')).toBeVisible();
    expect(row('notes').queryByText('BUILT-IN')).toBeNull();
  });

  it('shows tools, errors, status colours and switches as each server stands', async () => {
    await openPanel();
    const row = (name: string) => screen.getAllByTestId(`server-${name}`)[0]!;
    expect(within(row('memory')).getByText(/• 9 tools available/)).toBeVisible();
    expect(within(row('github')).queryByText(/tools available/)).toBeNull();
    expect(within(row('filesystem')).getByText('Error: spawn npx ENOENT')).toBeVisible();
    const dot = (name: string) => within(row(name)).getByTestId('status-dot');
    expect(dot('memory')).toHaveStyle({ background: 'var(--accent-lime)' });
    expect(dot('github')).toHaveStyle({ background: 'var(--yellow)' });
    expect(dot('filesystem')).toHaveStyle({ background: 'var(--red)' });
    expect(dot('brave-search')).toHaveStyle({ background: 'var(--text-secondary)' });
    expect(within(row('memory')).getByRole('switch')).toHaveAttribute('aria-checked', 'true');
    expect(within(row('brave-search')).getByRole('switch')).toHaveAttribute('aria-checked', 'false');
  });

  it('shows empty lists when every call fails, and empty category groups without servers', async () => {
    const failing = Object.fromEntries(Object.keys(BACKEND).map((cmd) => [cmd, fails('Agent not running')]));
    await openPanel(failing);
    expect(screen.getByText('MCP (Model Context Protocol) servers provide 0 tools across 0 servers')).toBeVisible();
    expect(groupNames()).toEqual([]);
  });

  it('shows the five category headers with no rows when only the catalogue loads', async () => {
    await openPanel({ list_mcp_servers: fails('Agent not running'), list_mcp_tools: fails('Agent not running') });
    expect(groupNames()).toEqual(CATEGORIES);
    expect(screen.queryAllByTestId(/^server-/)).toEqual([]);
  });
});

describe('changes', () => {
  it('switches a server to the opposite state without opening its details', async () => {
    await openPanel();
    await user.click(within(screen.getAllByTestId('server-memory')[0]!).getByRole('switch'));
    expect(await screen.findByText('memory disabled')).toBeVisible();
    await user.click(within(screen.getAllByTestId('server-brave-search')[0]!).getByRole('switch'));
    await waitFor(() => expect(count('toggle_mcp_server')).toBe(2));
    expect(argsOf('toggle_mcp_server')).toEqual([
      { name: 'memory', enabled: false },
      { name: 'brave-search', enabled: true },
    ]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('tells a server switched on as enabled only once it runs, and one that cannot start as failed', async () => {
    const NO_REGISTRY =
      'Could not download @modelcontextprotocol/server-brave-search: the npm registry could not be reached';
    for (const [ending, told, notTold] of [
      ['connected', 'brave-search enabled', 'Failed to start brave-search'],
      ['error', `Failed to start brave-search: ${NO_REGISTRY}`, 'brave-search enabled'],
    ] as const) {
      let status = 'disabled';
      vi.useFakeTimers();
      calls = answerCommands({
        ...BACKEND,
        toggle_mcp_server: () => ((status = 'connecting'), null),
        list_mcp_servers: () => [
          ...SERVERS.filter((s) => s.name !== 'brave-search'),
          server('brave-search', {
            enabled: status !== 'disabled',
            status,
            error: status === 'error' ? NO_REGISTRY : null,
          }),
        ],
      });
      renderAt(<McpServerPanel />, '/settings');
      await act(() => vi.advanceTimersByTimeAsync(0));
      fireEvent.click(within(screen.getAllByTestId('server-brave-search')[0]!).getByRole('switch'));
      await act(() => vi.advanceTimersByTimeAsync(500));
      // Still starting: nothing is told yet.
      expect(screen.queryByText(/brave-search enabled|Failed to start/)).toBeNull();
      status = ending;
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(screen.getByText(told)).toBeVisible();
      expect(screen.queryByText(new RegExp(notTold))).toBeNull();
      if (ending === 'error') {
        expect(
          within(screen.getAllByTestId('server-brave-search')[0]!).getByText(`Error: ${NO_REGISTRY}`),
        ).toBeVisible();
      }
      cleanup();
      vi.useRealTimers();
    }
  });

  it('tells a failed switch', async () => {
    await openPanel({ toggle_mcp_server: fails('Agent not running') });
    await user.click(within(screen.getAllByTestId('server-memory')[0]!).getByRole('switch'));
    expect(await screen.findByText('Failed to toggle server')).toBeVisible();
  });

  it('adds a server with its arguments split at blanks and its variables read as JSON', async () => {
    await openPanel();
    await user.click(button('+ Add Server'));
    const dialog = within(screen.getByRole('dialog', { name: 'Add MCP Server' }));
    expect(dialog.getByLabelText('Command *')).toHaveValue('npx');
    await user.type(dialog.getByLabelText('Name *'), 'notes2');
    await user.type(dialog.getByLabelText('Arguments (space-separated)'), '-y  pkg   ');
    fireEvent.change(dialog.getByLabelText('Environment Variables (JSON)'), { target: { value: '{"TOKEN": "t"}' } });
    await user.click(dialog.getByRole('button', { name: 'Add Server' }));
    expect(await screen.findByText('notes2 added successfully')).toBeVisible();
    expect(argsOf('add_mcp_server')).toEqual([
      { name: 'notes2', description: '', command: 'npx', args: ['-y', 'pkg'], env: { TOKEN: 't' }, enabled: true },
    ]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await user.click(button('+ Add Server'));
    expect(screen.getByLabelText('Name *')).toHaveValue('');
  });

  it('leaves out the variables when none are typed', async () => {
    await openPanel();
    await user.click(button('+ Add Server'));
    await user.type(screen.getByLabelText('Name *'), 'plain');
    await user.click(button('Add Server'));
    await screen.findByText('plain added successfully');
    expect(argsOf('add_mcp_server')[0]).not.toHaveProperty('env');
  });

  it.each([
    ['an empty name', '', 'npx', '', 'Name and command are required'],
    ['an empty command', 'x', '', '', 'Name and command are required'],
    ['variables that are not JSON', 'x', 'npx', '{API_KEY', /^Failed to add server: \S.*JSON/],
  ])('sends nothing for %s and keeps the dialog with what was typed', async (_, name, command, env, text) => {
    await openPanel();
    await user.click(button('+ Add Server'));
    fireEvent.change(screen.getByLabelText('Name *'), { target: { value: name } });
    fireEvent.change(screen.getByLabelText('Command *'), { target: { value: command } });
    fireEvent.change(screen.getByLabelText('Environment Variables (JSON)'), { target: { value: env } });
    await user.click(button('Add Server'));
    expect(await screen.findByText(text)).toBeVisible();
    expect(count('add_mcp_server')).toBe(0);
    expect(screen.getByLabelText('Name *')).toHaveValue(name);
  });

  it('tells a server that could not start as failed, with its cause, not as added', async () => {
    let added = false;
    const failed = server('broken', {
      built_in: false,
      enabled: true,
      status: 'error',
      error: 'spawn /no/such/program ENOENT',
    });
    await openPanel({
      add_mcp_server: () => ((added = true), null),
      list_mcp_servers: () => (added ? [...SERVERS, failed] : SERVERS),
    });
    await user.click(button('+ Add Server'));
    await user.type(screen.getByLabelText('Name *'), 'broken');
    await user.clear(screen.getByLabelText('Command *'));
    await user.type(screen.getByLabelText('Command *'), '/no/such/program');
    await user.type(screen.getByLabelText('Arguments (space-separated)'), '--port 7');
    await user.click(button('Add Server'));
    expect(await screen.findByText('Failed to start broken: spawn /no/such/program ENOENT')).toBeVisible();
    expect(screen.queryByText('broken added successfully')).toBeNull();

    await user.click(screen.getAllByTestId('server-broken')[0]!);
    const details = within(screen.getByRole('dialog', { name: 'broken' }));
    expect(details.getByText('Command').nextSibling).toHaveTextContent('/no/such/program');
    expect(details.getByText('Arguments').nextSibling).toHaveTextContent('--port 7');
    expect(details.getByText('Last error').nextSibling).toHaveTextContent('spawn /no/such/program ENOENT');
  });

  it("shows a custom server's command and arguments from the settings' server list", async () => {
    calls = answerCommands(BACKEND);
    const settingsServers = [
      { name: 'notes', command: '/opt/notes-mcp', args: ['--db', 'my notes', ''], env: null, enabled: true },
    ];
    renderAt(<McpServerPanel settingsServers={settingsServers} />, '/settings');
    await user.click((await screen.findAllByTestId('server-notes'))[0]!);
    const notes = within(screen.getByRole('dialog', { name: 'notes' }));
    expect(notes.getByText('Command').nextSibling).toHaveTextContent('/opt/notes-mcp');
    expect(notes.getByText('Arguments').nextSibling).toHaveTextContent('--db "my notes" ""');
    expect(notes.getByText('Last error').nextSibling).toHaveTextContent('none');
    await user.click(notes.getByRole('button', { name: 'Close' }));

    // A server of the user's own that the settings do not name: no command line to show.
    await user.click(screen.getAllByTestId('server-fetch').at(-1)!);
    const fetch = within(screen.getByRole('dialog', { name: 'fetch' }));
    expect(fetch.queryByText('Command')).toBeNull();
    expect(fetch.getByText('Last error').nextSibling).toHaveTextContent('none');
  });

  it('tells a server still starting as added, and a failure of its start later', async () => {
    let status = 'absent';
    const added = () =>
      server('slow', { built_in: false, enabled: true, status, error: status === 'error' ? 'gone' : null });
    vi.useFakeTimers();
    calls = answerCommands({
      ...BACKEND,
      add_mcp_server: () => ((status = 'connecting'), null),
      list_mcp_servers: () => (status === 'absent' ? SERVERS : [...SERVERS, added()]),
    });
    renderAt(<McpServerPanel />, '/settings');
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(button('+ Add Server'));
    fireEvent.change(screen.getByLabelText('Name *'), { target: { value: 'slow' } });
    fireEvent.click(button('Add Server'));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(screen.getByText('slow added successfully')).toBeVisible();
    status = 'error';
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByText('Failed to start slow: gone')).toBeVisible();
  });

  it('tells why the back end refused a server, and keeps the dialog with what was typed', async () => {
    await openPanel({ add_mcp_server: fails('MCP server already exists: memory') });
    await user.click(button('+ Add Server'));
    await user.type(screen.getByLabelText('Name *'), 'memory');
    await user.click(button('Add Server'));
    expect(await screen.findByText('Failed to add server: MCP server already exists: memory')).toBeVisible();
    expect(screen.getByRole('dialog', { name: 'Add MCP Server' })).toBeVisible();
    expect(screen.getByLabelText('Name *')).toHaveValue('memory');
  });

  it('keeps what was typed in the add dialog after Cancel', async () => {
    await openPanel();
    await user.click(button('+ Add Server'));
    await user.type(screen.getByLabelText('Name *'), 'draft');
    await user.click(button('Cancel'));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await user.click(button('+ Add Server'));
    expect(screen.getByLabelText('Name *')).toHaveValue('draft');
  });

  it('removes a server not built in only after the user confirms', async () => {
    await openPanel();
    await user.click(screen.getAllByTestId('server-notes')[0]!);
    const details = within(screen.getByRole('dialog', { name: 'notes' }));
    await user.click(details.getByRole('button', { name: 'Remove Server' }));
    await user.click(
      within(screen.getByRole('dialog', { name: 'Remove notes? This cannot be undone.' })).getByRole('button', {
        name: 'Cancel',
      }),
    );
    expect(count('remove_mcp_server')).toBe(0);
    await user.click(details.getByRole('button', { name: 'Remove Server' }));
    await user.click(
      within(screen.getByRole('dialog', { name: 'Remove notes? This cannot be undone.' })).getByRole('button', {
        name: 'OK',
      }),
    );
    expect(await screen.findByText('notes removed')).toBeVisible();
    expect(argsOf('remove_mcp_server')).toEqual([{ name: 'notes' }]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('asks about a removal with the focus on "Cancel", so that Enter pressed at once removes nothing', async () => {
    await openPanel();
    await user.click(screen.getAllByTestId('server-notes')[0]!);
    await user.click(
      within(screen.getByRole('dialog', { name: 'notes' })).getByRole('button', { name: 'Remove Server' }),
    );
    const question = within(screen.getByRole('dialog', { name: 'Remove notes? This cannot be undone.' }));
    expect(question.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.keyboard('{Enter}');
    await waitFor(() =>
      expect(screen.queryByRole('dialog', { name: 'Remove notes? This cannot be undone.' })).not.toBeInTheDocument(),
    );
    expect(count('remove_mcp_server')).toBe(0);
  });

  it('offers no removal for a built-in server', async () => {
    await openPanel();
    await user.click(screen.getAllByTestId('server-memory')[0]!);
    expect(
      within(screen.getByRole('dialog', { name: 'memory' })).queryByRole('button', { name: 'Remove Server' }),
    ).toBeNull();
  });

  it('sends the typed variables and keeps them across a closed dialog until they are sent', async () => {
    await openPanel();
    await user.click(screen.getAllByTestId('server-github')[0]!);
    const field = screen.getByLabelText('GITHUB_PERSONAL_ACCESS_TOKEN');
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveAttribute('placeholder', 'Enter GITHUB_PERSONAL_ACCESS_TOKEN...');
    await user.type(field, 'ghp_1');
    await user.click(button('Close'));
    await user.click(screen.getAllByTestId('server-github')[0]!);
    expect(screen.getByLabelText('GITHUB_PERSONAL_ACCESS_TOKEN')).toHaveValue('ghp_1');
    await user.click(button('Update Configuration'));
    expect(await screen.findByText('Environment variables updated')).toBeVisible();
    expect(argsOf('update_mcp_server_config')).toEqual([
      { name: 'github', env: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_1' } },
    ]);
    await user.click(screen.getAllByTestId('server-github')[0]!);
    expect(screen.getByLabelText('GITHUB_PERSONAL_ACCESS_TOKEN')).toHaveValue('');
  });
});

describe('from the keyboard', () => {
  it("opens a server's details from its row with Enter and closes them with Escape, the focus back on the row", async () => {
    await openPanel();
    const row = within(screen.getByTestId('server-brave-search')).getByRole('button', { name: /^brave-search/ });
    row.focus();
    await user.keyboard('{Enter}');
    const details = screen.getByRole('dialog', { name: 'brave-search' });
    expect(within(details).getByLabelText('BRAVE_API_KEY')).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(row).toHaveFocus();
  });

  it('adds a server, or sends the variables, on Enter in a field', async () => {
    await openPanel();
    await user.click(button('+ Add Server'));
    await user.type(screen.getByLabelText('Name *'), 'notes2{Enter}');
    expect(await screen.findByText('notes2 added successfully')).toBeVisible();
    expect(argsOf('add_mcp_server')).toEqual([
      { name: 'notes2', description: '', command: 'npx', args: [], enabled: true },
    ]);

    await user.click(screen.getByTestId('server-brave-search'));
    await user.type(screen.getByLabelText('BRAVE_API_KEY'), 'key-1{Enter}');
    expect(await screen.findByText('Environment variables updated')).toBeVisible();
    expect(argsOf('update_mcp_server_config')).toEqual([{ name: 'brave-search', env: { BRAVE_API_KEY: 'key-1' } }]);
  });

  it('closes the add dialog with Escape and keeps what was typed', async () => {
    await openPanel();
    button('+ Add Server').focus();
    await user.keyboard('{Enter}');
    expect(screen.getByLabelText('Name *')).toHaveFocus();
    await user.keyboard('draft{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(button('+ Add Server')).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.getByLabelText('Name *')).toHaveValue('draft');
  });
});

describe('reloading', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const loads = () => count('list_mcp_servers');

  it('reloads every 5000 ms, 500 ms after a change, and stops when the panel is gone', async () => {
    vi.useFakeTimers();
    calls = answerCommands(BACKEND);
    const view = renderAt(<McpServerPanel />, '/settings');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(loads()).toBe(1);
    expect(['get_builtin_mcp_servers', 'get_mcp_categories', 'list_mcp_tools'].map(count)).toEqual([1, 1, 1]);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(loads()).toBe(2);
    fireEvent.click(within(screen.getAllByTestId('server-memory')[0]!).getByRole('switch'));
    await act(() => vi.advanceTimersByTimeAsync(499));
    expect(loads()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(loads()).toBe(3);
    await act(() => vi.advanceTimersByTimeAsync(4500));
    expect(loads()).toBe(4);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(loads()).toBe(4);
  });

  it('drops the reload of a change when the panel goes away first', async () => {
    vi.useFakeTimers();
    calls = answerCommands(BACKEND);
    const view = renderAt(<McpServerPanel />, '/settings');
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(within(screen.getAllByTestId('server-memory')[0]!).getByRole('switch'));
    await act(() => vi.advanceTimersByTimeAsync(100));
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(loads()).toBe(1);
  });

  it('shows a server list that changed on the next timed reload', async () => {
    vi.useFakeTimers();
    calls = answerCommands(BACKEND);
    renderAt(<McpServerPanel />, '/settings');
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.queryByTestId('server-playwright')).toBeNull();
    answerCommands({ ...BACKEND, list_mcp_servers: [...SERVERS, server('playwright')] });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByTestId('server-playwright')).toBeVisible();
  });
});
