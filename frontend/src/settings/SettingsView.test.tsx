import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer, type BackendCall } from '../test/backend';
import { renderAt } from '../test/render';
import { SettingsView } from './SettingsView';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

const STORED = {
  provider: 'openai',
  apiKey: 'sk-proj-stored',
  model: 'gpt-4o-mini',
  agentName: 'Nova',
  workspacePath: '/home/u/work',
  mcpServers: [{ name: 'filesystem', command: 'npx', args: ['-y', 'pkg'], env: null, enabled: true }],
  theme: 'dark',
  onchainEnabled: true,
};

const RUNNING = { running: true, port: 18800, pid: 4242, status: 'Healthy', uptime: 3 };

const BACKEND: Record<string, Answer> = {
  load_settings: STORED,
  save_settings: null,
  sidecar_status: RUNNING,
  validate_api_key: true,
  pick_workspace_folder: '/picked/folder',
  update_gateway_config_with_settings: { agent_error: null },
  list_mcp_servers: [],
  get_builtin_mcp_servers: [],
  get_mcp_categories: [],
  list_mcp_tools: [],
};

const user = userEvent.setup({ delay: null });
let calls: BackendCall[] = [];
const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const count = (cmd: string) => argsOf(cmd).length;
const button = (name: string | RegExp) => screen.getByRole('button', { name });

async function openSettings(overrides: Record<string, Answer> = {}) {
  calls = answerCommands({ ...BACKEND, ...overrides });
  renderAt(<SettingsView />, '/settings');
  await screen.findByRole('heading', { name: 'Settings' });
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('settings form', () => {
  it('shows the stored settings and makes a stored dark theme live', async () => {
    await openSettings();
    expect(screen.getByLabelText('Provider')).toHaveValue('openai');
    expect(screen.getByLabelText('Model')).toHaveValue('gpt-4o-mini');
    expect(screen.getByLabelText('API Key')).toHaveValue('sk-proj-stored');
    expect(screen.getByLabelText('Agent Name')).toHaveValue('Nova');
    expect(screen.getByLabelText('Workspace Path')).toHaveValue('/home/u/work');
    expect(window.localStorage.getItem('orvane-theme')).toBe('dark');
    expect(button('🌙 Dark')).toHaveAttribute('aria-pressed', 'true');
  });

  it('saves the whole record, with the servers and on-chain flag it loaded, after edits', async () => {
    await openSettings();
    await user.clear(screen.getByLabelText('Agent Name'));
    await user.type(screen.getByLabelText('Agent Name'), 'Orbit');
    await user.click(button('Save Changes'));
    await screen.findByText('Settings saved successfully');
    expect(argsOf('save_settings')).toEqual([{ settings: { ...STORED, agentName: 'Orbit' } }]);
  });

  it.each(['Agent Name', 'Workspace Path', 'API Key'])('saves on Enter in the field %s', async (label) => {
    await openSettings();
    await user.type(screen.getByLabelText(label), '{Enter}');
    await screen.findByText('Settings saved successfully');
    expect(argsOf('save_settings')).toEqual([{ settings: STORED }]);
  });

  it("shows the agent's stored name and running state in the bar, and the new name once saved", async () => {
    let storedName = 'Nova';
    await openSettings({
      get_agent_status: { running: true, pid: 5 },
      get_agent_config: () => ({ name: storedName, model: 'openai/gpt-4o-mini', api_key: '', agent_id: null }),
      save_settings: ({ settings }: Record<string, unknown>) => {
        storedName = (settings as { agentName: string }).agentName;
        return null;
      },
    });
    const bar = within(screen.getByRole('navigation'));
    expect(await bar.findByText('Nova')).toBeVisible();
    expect(bar.getByRole('img', { name: 'Agent running' })).toBeVisible();
    await user.clear(screen.getByLabelText('Agent Name'));
    await user.type(screen.getByLabelText('Agent Name'), 'Orbit');
    await user.click(button('Save Changes'));
    expect(await bar.findByText('Orbit')).toBeVisible();
  });

  it.each([
    ['ollama', 'llama3', 'Llama 3'],
    ['anthropic', 'claude-opus-4', 'Claude Opus 4 (Smarter)'],
    ['ollama', 'deepseek-r1:8b', 'deepseek-r1:8b'],
  ])('shows the stored %s model %s as %s, and saves it unchanged', async (provider, model, label) => {
    await openSettings({ load_settings: { ...STORED, provider, model } });
    const select = screen.getByLabelText<HTMLSelectElement>('Model');
    expect(select).toHaveValue(model);
    expect(select.selectedOptions[0]).toHaveTextContent(label);
    await user.click(button('Save Changes'));
    await screen.findByText('Settings saved successfully');
    expect(argsOf('save_settings')).toEqual([{ settings: { ...STORED, provider, model } }]);
  });

  it('keeps its initial values and says so when the settings cannot be loaded', async () => {
    await openSettings({ load_settings: fails('Failed to read settings: denied') });
    expect(screen.getByText('Failed to load settings')).toBeVisible();
    expect(screen.getByLabelText('Provider')).toHaveValue('anthropic');
    expect(screen.getByLabelText('Model')).toHaveValue('claude-sonnet-4-5');
    expect(screen.getByLabelText('Agent Name')).toHaveValue('Kavrel');
    expect(screen.getByLabelText('Workspace Path')).toHaveValue('~/Orvane/workspace');
    expect(button('🖥️ System')).toHaveAttribute('aria-pressed', 'true');
    await user.click(button('Save Changes'));
    await waitFor(() => expect(count('save_settings')).toBe(1));
    expect(argsOf('save_settings')[0]).toEqual({
      settings: {
        provider: 'anthropic',
        apiKey: '',
        model: 'claude-sonnet-4-5',
        agentName: 'Kavrel',
        workspacePath: '~/Orvane/workspace',
        mcpServers: [],
        theme: 'system',
        onchainEnabled: false,
      },
    });
  });

  it('shows the back end text of a failed save', async () => {
    await openSettings({ save_settings: fails('Failed to write settings: disk full') });
    await user.click(button('Save Changes'));
    expect(await screen.findByText('Failed to save settings: Failed to write settings: disk full')).toBeVisible();
  });

  it('dims and disables "Save Changes" while the save runs', async () => {
    const save = held(null);
    await openSettings({ save_settings: save.answer });
    await user.click(button('Save Changes'));
    const saving = button(/Saving\.\.\./);
    expect(saving).toBeDisabled();
    expect(saving).toHaveStyle({ opacity: '0.6' });
    save.release();
    await screen.findByText('Settings saved successfully');
    expect(button('Save Changes')).toBeEnabled();
  });

  it('picks the first model of a newly chosen provider and drops the key row for Ollama', async () => {
    await openSettings({ load_settings: { ...STORED, provider: 'anthropic', model: 'claude-opus-4-6' } });
    expect(screen.getByLabelText('API Key')).toHaveAttribute('placeholder', 'sk-ant-...');
    await user.selectOptions(screen.getByLabelText('Provider'), 'openai');
    expect(screen.getByLabelText('Model')).toHaveValue('gpt-4o');
    expect(screen.getByLabelText('API Key')).toHaveAttribute('placeholder', 'sk-proj-...');
    await user.selectOptions(screen.getByLabelText('Provider'), 'ollama');
    expect(screen.getByLabelText('Model')).toHaveValue('qwen3-coder');
    expect(screen.queryByLabelText('API Key')).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Validate' })).not.toBeInTheDocument();
  });

  it('shows and hides the key with the eye button', async () => {
    await openSettings();
    const key = screen.getByLabelText('API Key');
    expect(key).toHaveAttribute('type', 'password');
    await user.click(button('Show key'));
    expect(key).toHaveAttribute('type', 'text');
    expect(button('Hide key')).toHaveTextContent('🙈');
    await user.click(button('Hide key'));
    expect(key).toHaveAttribute('type', 'password');
  });

  it.each([
    ['a valid key', true, 'API key is valid!'],
    ['a refused key', fails('Invalid API key'), 'API key validation failed: Invalid API key'],
  ])('reports the check of %s', async (_, answer, text) => {
    await openSettings({ validate_api_key: answer });
    await user.click(button('Validate'));
    expect(await screen.findByText(text)).toBeVisible();
    expect(argsOf('validate_api_key')).toEqual([
      { provider: 'openai', apiKey: 'sk-proj-stored', model: 'gpt-4o-mini' },
    ]);
  });

  it('shows nothing for a check that answers false, and cannot check an empty key', async () => {
    await openSettings({ validate_api_key: false });
    await user.click(button('Validate'));
    await waitFor(() => expect(button('Validate')).toBeEnabled());
    expect(document.querySelector('[data-toast-type]')).toBeNull();
    await user.clear(screen.getByLabelText('API Key'));
    expect(button('Validate')).toBeDisabled();
  });

  it('takes a picked folder and keeps the path when the picker is cancelled or fails', async () => {
    await openSettings({ pick_workspace_folder: null });
    await user.click(button('Browse...'));
    await waitFor(() => expect(count('pick_workspace_folder')).toBe(1));
    expect(screen.getByLabelText('Workspace Path')).toHaveValue('/home/u/work');
    answerCommands({ ...BACKEND, pick_workspace_folder: fails('Main window not found') });
    await user.click(button('Browse...'));
    expect(await screen.findByText('Failed to select folder')).toBeVisible();
    answerCommands(BACKEND);
    await user.click(button('Browse...'));
    await waitFor(() => expect(screen.getByLabelText('Workspace Path')).toHaveValue('/picked/folder'));
  });

  it('makes a chosen theme live at once but stores it only with the next save', async () => {
    await openSettings({ load_settings: { ...STORED, theme: 'system' } });
    await user.click(button('☀️ Light'));
    expect(window.localStorage.getItem('orvane-theme')).toBe('light');
    expect(screen.getByText('Theme changed to light')).toBeVisible();
    expect(count('save_settings')).toBe(0);
    await user.click(button('Save Changes'));
    await waitFor(() => expect(argsOf('save_settings')[0]).toMatchObject({ settings: { theme: 'light' } }));
  });
});

describe('the MCP panel', () => {
  it("shows a custom server's command line as the loaded settings hold it", async () => {
    await openSettings({
      list_mcp_servers: [
        {
          name: 'filesystem',
          description: 'Files',
          status: 'connected',
          tool_count: 1,
          enabled: true,
          built_in: false,
          error: null,
        },
      ],
    });
    await user.click(await screen.findByTestId('server-filesystem'));
    const details = within(screen.getByRole('dialog', { name: 'filesystem' }));
    expect(details.getByText('Command').nextSibling).toHaveTextContent('npx');
    expect(details.getByText('Arguments').nextSibling).toHaveTextContent('-y pkg');
  });
});

describe('a key typed for one provider', () => {
  it('is cleared from the field when another provider is chosen, so that it is never sent there', async () => {
    await openSettings({ load_settings: { ...STORED, provider: 'anthropic', apiKey: 'sk-ant-typed' } });
    fireEvent.change(screen.getByLabelText('Provider'), { target: { value: 'openai' } });
    expect(screen.getByLabelText('API Key')).toHaveValue('');
    await user.click(button('Save Changes'));
    await screen.findByText('Settings saved successfully');
    expect(argsOf('save_settings')).toEqual([
      { settings: { ...STORED, provider: 'openai', model: 'gpt-4o', apiKey: '' } },
    ]);
  });

  it('is saved and checked without the blanks pasted around it', async () => {
    await openSettings();
    await user.clear(screen.getByLabelText('API Key'));
    await user.type(screen.getByLabelText('API Key'), '  sk-proj-pasted  ');
    await user.click(button('Validate'));
    await screen.findByText('API key is valid!');
    expect(argsOf('validate_api_key')).toEqual([
      { provider: 'openai', apiKey: 'sk-proj-pasted', model: 'gpt-4o-mini' },
    ]);
    await user.click(button('Save Changes'));
    await screen.findByText('Settings saved successfully');
    expect(argsOf('save_settings')).toEqual([{ settings: { ...STORED, apiKey: 'sk-proj-pasted' } }]);
    expect(screen.getByLabelText('API Key')).toHaveValue('sk-proj-pasted');
  });
});

describe('the agent name', () => {
  it.each(['', '   '])('is refused when blank (%j), with a text saying so', async (name) => {
    await openSettings();
    await user.clear(screen.getByLabelText('Agent Name'));
    if (name) await user.type(screen.getByLabelText('Agent Name'), name);
    await user.click(button('Save Changes'));
    expect(await screen.findByText('Please enter an agent name')).toBeVisible();
    expect(screen.queryByText('Settings saved successfully')).toBeNull();
    expect(count('save_settings')).toBe(0);
  });
});

describe('the theme choice', () => {
  it('shows the theme the page follows, set elsewhere too, and saves that one', async () => {
    window.localStorage.setItem('orvane-theme', 'light');
    await openSettings({ load_settings: { ...STORED, theme: 'system' } });
    // The page's own last choice wins over the file's older copy.
    expect(button('☀️ Light')).toHaveAttribute('aria-pressed', 'true');
    await user.click(button('🖥️ System'));
    expect(window.localStorage.getItem('orvane-theme')).toBe('system');
    expect(button('🖥️ System')).toHaveAttribute('aria-pressed', 'true');
    await user.click(button('Save Changes'));
    await waitFor(() => expect(argsOf('save_settings')[0]).toMatchObject({ settings: { theme: 'system' } }));
  });
});

describe('gateway status', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  async function flush() {
    await act(() => vi.advanceTimersByTimeAsync(0));
  }

  it('asks for the status at mount and every 5000 ms until the view is left', async () => {
    vi.useFakeTimers();
    calls = answerCommands(BACKEND);
    const view = renderAt(<SettingsView />, '/settings');
    await flush();
    expect(count('sidecar_status')).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(count('sidecar_status')).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(count('sidecar_status')).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(count('sidecar_status')).toBe(4);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(count('sidecar_status')).toBe(4);
  });

  it('shows the port line only while running and keeps the last status when a request fails', async () => {
    vi.useFakeTimers();
    calls = answerCommands(BACKEND);
    renderAt(<SettingsView />, '/settings');
    await flush();
    expect(screen.getByText('Gateway Status: Healthy')).toBeVisible();
    expect(screen.getByText('Running on port 18800 (PID: 4242)')).toBeVisible();
    answerCommands({ ...BACKEND, sidecar_status: fails('boom') });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByText('Gateway Status: Healthy')).toBeVisible();
    answerCommands({ ...BACKEND, sidecar_status: { running: false, port: null, pid: null, status: 'stopped' } });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByText('Gateway Status: stopped')).toBeVisible();
    expect(screen.queryByText(/Running on port/)).not.toBeInTheDocument();
    expect(screen.getByTestId('gateway-dot')).toHaveStyle({ background: 'var(--red)' });
  });

  it('shows no gateway card before the first status answer', async () => {
    const status = held(RUNNING);
    await openSettings({ sidecar_status: status.answer });
    expect(screen.queryByText(/Gateway Status/)).not.toBeInTheDocument();
    status.release();
    expect(await screen.findByText('Gateway Status: Healthy')).toBeVisible();
  });

  it('restarts by saving, rebuilding the gateway and asking the status again, even when the save fails', async () => {
    await openSettings({ save_settings: fails('disk full') });
    const before = count('sidecar_status');
    fireEvent.click(button('Restart Agent'));
    expect(button('Restarting...')).toBeDisabled();
    expect(await screen.findByText('Agent and gateway restarted with new configuration')).toBeVisible();
    expect(screen.getByText('Failed to save settings: disk full')).toBeVisible();
    const order = calls
      .map((c) => c.cmd)
      .filter((c) => c === 'save_settings' || c === 'update_gateway_config_with_settings');
    expect(order).toEqual(['save_settings', 'update_gateway_config_with_settings']);
    await waitFor(() => expect(count('sidecar_status')).toBe(before + 1));
    expect(button('Restart Agent')).toBeEnabled();
  });

  it('says the agent was restarted too when it runs afterwards', async () => {
    await openSettings({ get_agent_status: { running: true, pid: 7 } });
    await user.click(button('Restart Agent'));
    expect(await screen.findByText('Agent and gateway restarted with new configuration')).toBeVisible();
    expect(screen.queryByText('Gateway restarted with new configuration')).not.toBeInTheDocument();
  });

  it('shows why the gateway is not running', async () => {
    const error = 'Gateway exited during start with status 1\nbind: address in use';
    await openSettings({ sidecar_status: { running: false, port: null, pid: null, status: 'stopped', error } });
    expect(await screen.findByText('Gateway Status: stopped')).toBeVisible();
    expect(screen.getByText(/Gateway exited during start with status 1/)).toHaveTextContent('bind: address in use');
  });

  it('says in one notification that the gateway restarted and why the agent could not start', async () => {
    const notFound = "Orvane runtime not found. Run 'npm run build' in desktop/runtime/ first.";
    await openSettings({ update_gateway_config_with_settings: { agent_error: notFound } });
    await user.click(button('Restart Agent'));
    expect(await screen.findByText(`Gateway restarted; the agent could not start: ${notFound}`)).toBeVisible();
    expect(screen.queryByText(/Failed to restart Gateway/)).not.toBeInTheDocument();
    expect(screen.queryByText(/restarted with new configuration/)).not.toBeInTheDocument();
  });

  describe('with the wallet locked', () => {
    const locked = { get_wallet_address: null, check_wallet_exists: true };
    const passwordField = () =>
      within(screen.getByRole('dialog')).getByLabelText<HTMLInputElement>(
        'Enter your wallet password to start the agent:',
        { selector: 'input' },
      );

    it('asks for the password before the restart, so that the agent starts with the gateway', async () => {
      await openSettings({ ...locked, load_wallet: '0x' + 'a'.repeat(40) });
      await user.click(button('Restart Agent'));
      expect(
        await screen.findByRole('dialog', { name: 'Enter your wallet password to start the agent:' }),
      ).toBeVisible();
      expect(count('update_gateway_config_with_settings')).toBe(0);
      await waitFor(() => expect(passwordField()).toHaveFocus());
      await user.type(passwordField()!, 'right{Enter}');
      expect(await screen.findByText('Agent and gateway restarted with new configuration')).toBeVisible();
      const order = calls
        .map((c) => c.cmd)
        .filter((c) => c === 'load_wallet' || c === 'update_gateway_config_with_settings');
      expect(order).toEqual(['load_wallet', 'update_gateway_config_with_settings']);
      expect(argsOf('load_wallet')).toEqual([{ password: 'right' }]);
    });

    it('restarts the gateway alone when the password is not given, and says why the agent did not start', async () => {
      await openSettings({ ...locked, update_gateway_config_with_settings: { agent_error: 'Wallet not loaded' } });
      await user.click(button('Restart Agent'));
      await user.click(await screen.findByRole('button', { name: 'Cancel' }));
      expect(await screen.findByText('Gateway restarted; the agent could not start: Wallet not loaded')).toBeVisible();
      expect(count('load_wallet')).toBe(0);
    });
  });

  it('shows the back end text of a failed restart', async () => {
    await openSettings({ update_gateway_config_with_settings: fails('Agent not configured') });
    await user.click(button('Restart Agent'));
    expect(await screen.findByText('Failed to restart Gateway: Agent not configured')).toBeVisible();
  });
});
