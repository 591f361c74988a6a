import { render, screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer, type BackendCall } from '../test/backend';
import { SetupWizard } from './SetupWizard';

vi.mock('../shared/invokeCommand', async (original) => ({
  ...(await original<typeof import('../shared/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

const STORED_SETTINGS = {
  provider: 'anthropic',
  apiKey: null,
  model: 'claude-sonnet-4-5',
  agentName: 'Kavrel',
  workspacePath: '/home/u/Orvane/workspace',
  mcpServers: [{ name: 'filesystem', command: 'npx', args: ['-y', 'pkg', '/home/u'], env: null, enabled: true }],
  theme: 'dark',
  onchainEnabled: false,
};

const BACKEND: Record<string, Answer> = {
  check_wallet_exists: false,
  validate_api_key: true,
  generate_wallet: '0x' + 'a'.repeat(40),
  import_wallet: '0x' + 'b'.repeat(40),
  load_wallet: '0x' + 'c'.repeat(40),
  save_agent_config: null,
  load_settings: STORED_SETTINGS,
  save_settings: null,
};

let calls: BackendCall[];
let onComplete: ReturnType<typeof vi.fn>;
const user = userEvent.setup({ delay: null });

function openWizard(overrides: Record<string, Answer> = {}) {
  calls = answerCommands({ ...BACKEND, ...overrides });
  onComplete = vi.fn();
  render(
    <MemoryRouter initialEntries={['/setup']}>
      <Routes>
        <Route path="/setup" element={<SetupWizard onComplete={onComplete} />} />
        <Route path="/workspace" element={<h1>workspace</h1>} />
      </Routes>
    </MemoryRouter>,
  );
}

const commands = () => calls.map((c) => c.cmd).filter((c) => c !== 'check_wallet_exists');
const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const button = (name: string | RegExp) => screen.getByRole('button', { name });

async function toStep(heading: string, buttonName: string) {
  await user.click(button(buttonName));
  await screen.findByRole('heading', { name: heading });
}

async function validatedKey(key = 'sk-ant-secret') {
  await toStep('Connect your AI provider', 'Get Started →');
  await user.type(screen.getByLabelText('API Key'), key);
  await user.click(button('Validate'));
  await screen.findByRole('button', { name: '✓ Valid' });
}

async function toSummary() {
  await toStep('Choose your distro', 'Continue →');
  await toStep('Kavrel is ready!', 'Continue →');
}

async function createWallet(password = 'hunter22', confirm = password) {
  await user.type(screen.getByLabelText('PASSWORD'), password);
  await user.type(screen.getByLabelText('CONFIRM PASSWORD'), confirm);
}

const summaryValue = (label: string) =>
  within(screen.getByLabelText('Summary')).getByText(label).nextElementSibling?.textContent;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('setup wizard steps', () => {
  it('walks forward through the four steps with the step marks filling in', async () => {
    openWizard();
    expect(screen.getByRole('heading', { name: 'Welcome to Kavrel' })).toBeInTheDocument();
    expect(screen.getByText('Your AI agent with a birth certificate')).toBeInTheDocument();
    const marks = () => within(screen.getByRole('list', { name: 'Setup progress' })).getAllByRole('listitem');
    expect(marks().map((m) => m.style.background)).toEqual([
      'var(--tangerine)',
      'var(--white)',
      'var(--white)',
      'var(--white)',
    ]);
    await validatedKey();
    expect(screen.queryByRole('heading', { name: 'Welcome to Kavrel' })).not.toBeInTheDocument();
    await toSummary();
    expect(marks().every((m) => m.style.background === 'var(--tangerine)')).toBe(true);
    expect(screen.queryByRole('button', { name: /back/i })).not.toBeInTheDocument();
  });

  it('chooses "General" when the distro grid is left alone, and any distro clicked', async () => {
    openWizard();
    await validatedKey();
    await toStep('Choose your distro', 'Continue →');
    expect(screen.getByRole('radio', { name: 'General' })).toHaveAttribute('aria-checked', 'true');
    await user.click(screen.getByRole('radio', { name: 'Researcher' }));
    expect(screen.getByRole('radio', { name: 'Researcher' })).toHaveAttribute('aria-checked', 'true');
    expect(screen.getByRole('radio', { name: 'General' })).toHaveAttribute('aria-checked', 'false');
    await toStep('Kavrel is ready!', 'Continue →');
    expect(summaryValue('DISTRO')).toBe('🔍 Researcher');
  });

  it('shows the defaults in the summary', async () => {
    openWizard();
    await validatedKey();
    await toSummary();
    expect(summaryValue('PROVIDER')).toBe('Anthropic');
    expect(summaryValue('MODEL')).toBe('claude-sonnet-4-5');
    expect(summaryValue('DISTRO')).toBe('🎯 General');
    expect(summaryValue('WORKSPACE')).toBe('~/Orvane/');
  });
});

describe('key check', () => {
  it('keeps "Validate" disabled for a blank key and "Continue →" disabled until the key is valid', async () => {
    openWizard();
    await toStep('Connect your AI provider', 'Get Started →');
    expect(button('Validate')).toBeDisabled();
    await user.type(screen.getByLabelText('API Key'), '   ');
    expect(button('Validate')).toBeDisabled();
    expect(button('Continue →')).toBeDisabled();
    expect(screen.queryByLabelText('Model')).not.toBeInTheDocument();
  });

  it('asks the back end about the key and shows the model list once it passes', async () => {
    const check = held(true);
    openWizard({ validate_api_key: check.answer });
    await toStep('Connect your AI provider', 'Get Started →');
    await user.type(screen.getByLabelText('API Key'), 'sk-ant-secret');
    await user.click(button('Validate'));
    expect(button('Checking...')).toBeDisabled();
    check.release();
    expect(await screen.findByRole('button', { name: '✓ Valid' })).toBeInTheDocument();
    expect(argsOf('validate_api_key')).toEqual([
      { provider: 'anthropic', apiKey: 'sk-ant-secret', model: 'claude-sonnet-4-5' },
    ]);
    expect(screen.getByLabelText('Model')).toHaveValue('claude-sonnet-4-5');
    expect(button('Continue →')).toBeEnabled();
  });

  it('shows the back end refusal and keeps the wizard on the key', async () => {
    openWizard({ validate_api_key: fails('Invalid API key') });
    await toStep('Connect your AI provider', 'Get Started →');
    await user.type(screen.getByLabelText('API Key'), 'sk-ant-wrong');
    await user.click(button('Validate'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Invalid API key');
    expect(button('Validate')).toBeEnabled();
    expect(button('Continue →')).toBeDisabled();
    expect(screen.queryByLabelText('Model')).not.toBeInTheDocument();
  });

  it('forgets a valid key once the key is edited', async () => {
    openWizard();
    await validatedKey();
    await user.type(screen.getByLabelText('API Key'), 'x');
    expect(button('Validate')).toBeEnabled();
    expect(button('Continue →')).toBeDisabled();
  });

  it('points to the provider key console in a new window', async () => {
    openWizard();
    await toStep('Connect your AI provider', 'Get Started →');
    const link = screen.getByRole('link', { name: 'Get one here →' });
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('href', 'https://console.anthropic.com/settings/keys');
    expect(screen.getByLabelText('API Key')).toHaveAttribute('placeholder', 'sk-ant-...');
    await user.click(screen.getByRole('radio', { name: 'OpenAI' }));
    expect(screen.getByRole('link', { name: 'Get one here →' })).toHaveAttribute(
      'href',
      'https://platform.openai.com/api-keys',
    );
    expect(screen.getByLabelText('API Key')).toHaveAttribute('placeholder', 'sk-...');
  });
});

describe('provider and model rules', () => {
  it('with Ollama needs no key, shows the models at once and saves an empty key', async () => {
    openWizard();
    await toStep('Connect your AI provider', 'Get Started →');
    await user.click(screen.getByRole('radio', { name: 'Ollama (Free)' }));
    expect(screen.queryByLabelText('API Key')).not.toBeInTheDocument();
    const models = screen.getByLabelText('Model');
    expect(within(models).getAllByRole('option').map((o) => o.textContent)).toEqual(['Llama 3', 'Mistral']);
    expect(button('Continue →')).toBeEnabled();
    await user.selectOptions(models, 'mistral');
    await toSummary();
    expect(summaryValue('PROVIDER')).toBe('Ollama');
    expect(summaryValue('MODEL')).toBe('mistral');
    await createWallet();
    await user.click(button('Open Kavrel →'));
    await screen.findByRole('heading', { name: 'workspace' });
    expect(argsOf('save_agent_config')).toEqual([{ name: 'Kavrel', model: 'ollama/mistral', apiKey: '' }]);
    expect(argsOf('validate_api_key')).toEqual([]);
  });

  it('clears a validated key when a provider is chosen, the same one included', async () => {
    openWizard();
    await validatedKey();
    await user.click(screen.getByRole('radio', { name: /^Anthropic/ }));
    expect(screen.getByLabelText('API Key')).toHaveValue('');
    expect(screen.queryByLabelText('Model')).not.toBeInTheDocument();
    expect(button('Continue →')).toBeDisabled();
  });

  it('keeps the chosen model for the same provider and resets it for another', async () => {
    openWizard();
    await validatedKey();
    await user.selectOptions(screen.getByLabelText('Model'), 'claude-opus-4');
    await user.click(screen.getByRole('radio', { name: /^Anthropic/ }));
    await user.type(screen.getByLabelText('API Key'), 'sk-ant-2');
    await user.click(button('Validate'));
    expect(await screen.findByLabelText('Model')).toHaveValue('claude-opus-4');

    await user.click(screen.getByRole('radio', { name: 'OpenAI' }));
    await user.type(screen.getByLabelText('API Key'), 'sk-openai');
    await user.click(button('Validate'));
    await screen.findByRole('button', { name: '✓ Valid' });
    expect(within(screen.getByLabelText('Model')).getAllByRole('option').map((o) => o.getAttribute('value'))).toEqual([
      'gpt-4o',
      'gpt-4-turbo',
      'gpt-4',
    ]);
    await toSummary();
    expect(summaryValue('PROVIDER')).toBe('Openai');
    expect(summaryValue('MODEL')).toBe('gpt-4o');
  });
});

describe('wallet and saves', () => {
  it('makes a new wallet, then saves the agent configuration and the settings, and opens the workspace', async () => {
    openWizard();
    await validatedKey('sk-ant-secret');
    await toSummary();
    await createWallet('hunter22');
    await user.click(button('Open Kavrel →'));
    expect(await screen.findByRole('heading', { name: 'workspace' })).toBeInTheDocument();
    expect(commands()).toEqual([
      'validate_api_key',
      'generate_wallet',
      'save_agent_config',
      'load_settings',
      'save_settings',
    ]);
    expect(argsOf('generate_wallet')).toEqual([{ password: 'hunter22' }]);
    expect(argsOf('save_agent_config')).toEqual([
      { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', apiKey: 'sk-ant-secret' },
    ]);
    expect(argsOf('save_settings')).toEqual([
      { settings: { ...STORED_SETTINGS, provider: 'anthropic', apiKey: 'sk-ant-secret', model: 'claude-sonnet-4-5' } },
    ]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('refuses passwords that differ, or none, without calling the back end', async () => {
    openWizard();
    await validatedKey();
    await toSummary();
    await user.click(button('Open Kavrel →'));
    expect(screen.getByRole('alert')).toHaveTextContent('Enter a password for your wallet.');
    await createWallet('hunter22', 'hunter23');
    await user.click(button('Open Kavrel →'));
    expect(screen.getByRole('alert')).toHaveTextContent('The two passwords do not match.');
    expect(commands()).toEqual(['validate_api_key']);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('imports a private key with its password', async () => {
    openWizard();
    await validatedKey();
    await toSummary();
    await user.click(screen.getByRole('radio', { name: 'Import private key' }));
    await user.click(button('Open Kavrel →'));
    expect(screen.getByRole('alert')).toHaveTextContent('Enter the private key to import.');
    await user.type(screen.getByLabelText('PRIVATE KEY'), ' 0x' + '1'.repeat(64) + ' ');
    await createWallet('pw-for-key');
    await user.click(button('Open Kavrel →'));
    await screen.findByRole('heading', { name: 'workspace' });
    expect(argsOf('import_wallet')).toEqual([{ privateKey: '0x' + '1'.repeat(64), password: 'pw-for-key' }]);
    expect(argsOf('generate_wallet')).toEqual([]);
  });

  it('shows why the wallet failed and stays, saving nothing', async () => {
    openWizard({ import_wallet: fails('Private key must be 32 bytes') });
    await validatedKey();
    await toSummary();
    await user.click(screen.getByRole('radio', { name: 'Import private key' }));
    await user.type(screen.getByLabelText('PRIVATE KEY'), '0x1234');
    await createWallet('pw');
    await user.click(button('Open Kavrel →'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Private key must be 32 bytes');
    expect(button('Open Kavrel →')).toBeEnabled();
    expect(commands()).toEqual(['validate_api_key', 'import_wallet']);
    expect(onComplete).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { name: 'Kavrel is ready!' })).toBeInTheDocument();
  });

  it('unlocks a wallet file that exists already instead of replacing it', async () => {
    openWizard({ check_wallet_exists: true, load_wallet: fails('Decryption failed - wrong password?') });
    await validatedKey();
    await toSummary();
    expect(screen.queryByRole('radio', { name: 'Create new wallet' })).not.toBeInTheDocument();
    expect(screen.queryByLabelText('CONFIRM PASSWORD')).not.toBeInTheDocument();
    await user.type(screen.getByLabelText('WALLET PASSWORD'), 'wrong');
    await user.click(button('Open Kavrel →'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Decryption failed - wrong password?');

    calls = answerCommands({ ...BACKEND, check_wallet_exists: true });
    await user.clear(screen.getByLabelText('WALLET PASSWORD'));
    await user.type(screen.getByLabelText('WALLET PASSWORD'), 'right');
    await user.click(button('Open Kavrel →'));
    await screen.findByRole('heading', { name: 'workspace' });
    expect(commands()).toEqual(['load_wallet', 'save_agent_config', 'load_settings', 'save_settings']);
    expect(argsOf('load_wallet')).toEqual([{ password: 'right' }]);
  });

  it('falls back to writing the settings alone when the agent configuration is refused', async () => {
    openWizard({ save_agent_config: fails('Failed to write config: disk full') });
    await validatedKey('sk-ant-secret');
    await toSummary();
    await createWallet();
    await user.click(button('Open Kavrel →'));
    await screen.findByRole('heading', { name: 'workspace' });
    expect(commands()).toEqual(['validate_api_key', 'generate_wallet', 'save_agent_config', 'save_settings']);
    expect(argsOf('save_settings')).toEqual([
      {
        settings: {
          provider: 'anthropic',
          apiKey: 'sk-ant-secret',
          model: 'claude-sonnet-4-5',
          agentName: 'Kavrel',
          workspacePath: '~/Orvane/workspace',
          mcpServers: [],
          theme: 'system',
          onchainEnabled: false,
        },
      },
    ]);
    expect(console.error).toHaveBeenCalledWith(
      'Failed to save config (continuing anyway):',
      'Failed to write config: disk full',
    );
  });

  it('opens the workspace even when both saves are refused', async () => {
    openWizard({ save_agent_config: fails('no'), save_settings: fails('neither') });
    await validatedKey();
    await toSummary();
    await createWallet();
    await user.click(button('Open Kavrel →'));
    expect(await screen.findByRole('heading', { name: 'workspace' })).toBeInTheDocument();
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(console.error).toHaveBeenCalledWith('Fallback save also failed:', 'neither');
  });

  it('does not overwrite a settings file it could not read', async () => {
    openWizard({ load_settings: fails('Failed to parse settings: missing field `theme`') });
    await validatedKey();
    await toSummary();
    await createWallet();
    await user.click(button('Open Kavrel →'));
    await screen.findByRole('heading', { name: 'workspace' });
    expect(commands()).toEqual(['validate_api_key', 'generate_wallet', 'save_agent_config', 'load_settings']);
  });

  it('disables the finishing button and shows "Starting..." while it saves', async () => {
    const save = held(null);
    openWizard({ save_agent_config: save.answer });
    await validatedKey();
    await toSummary();
    await createWallet();
    await user.click(button('Open Kavrel →'));
    const busy = await screen.findByRole('button', { name: 'Starting...' });
    expect(busy).toBeDisabled();
    expect(screen.getByLabelText('PASSWORD')).toBeDisabled();
    save.release();
    await screen.findByRole('heading', { name: 'workspace' });
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
  });
});
