import { screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fails, held } from '../test/backend';
import {
  STORED_SETTINGS,
  answerFromNowOn,
  argsOf,
  button,
  commands,
  completion,
  createWallet,
  openWizard,
  toSummary,
  user,
  validatedKey,
} from '../test/wizardTestKit';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('wallet and saves', () => {
  it('makes a new wallet, then saves the agent configuration and the settings, and opens the workspace', async () => {
    openWizard();
    await validatedKey('sk-ant-secret');
    await toSummary();
    await createWallet('hunter22');
    await user.click(button('Open Kavrel →'));
    expect(await screen.findByRole('heading', { name: 'workspace' })).toBeVisible();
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
    expect(completion()).toHaveBeenCalledTimes(1);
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
    expect(completion()).not.toHaveBeenCalled();
  });

  it('puts the focus in the field each refusal is about, and finishes on Enter in the confirm field', async () => {
    openWizard();
    await validatedKey();
    await toSummary();
    const [password, confirm] = [screen.getByLabelText('PASSWORD'), screen.getByLabelText('CONFIRM PASSWORD')];
    await user.click(button('Open Kavrel →'));
    expect(password).toHaveFocus();
    expect(password).toHaveAttribute('aria-invalid', 'true');
    expect(password).toHaveAccessibleDescription('Enter a password for your wallet.');

    await user.type(password, 'hunter22');
    await user.type(confirm, 'hunter23{Enter}');
    expect(screen.getByRole('alert')).toHaveTextContent('The two passwords do not match.');
    expect(confirm).toHaveFocus();
    expect(password).not.toHaveAttribute('aria-invalid');

    await user.clear(confirm);
    await user.type(confirm, 'hunter22{Enter}');
    await screen.findByRole('heading', { name: 'workspace' });
    expect(argsOf('generate_wallet')).toEqual([{ password: 'hunter22' }]);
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
    expect(completion()).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { name: 'Kavrel is ready!' })).toBeVisible();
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

    answerFromNowOn({ check_wallet_exists: true });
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
    expect(await screen.findByRole('heading', { name: 'workspace' })).toBeVisible();
    expect(completion()).toHaveBeenCalledTimes(1);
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
    await waitFor(() => expect(completion()).toHaveBeenCalledTimes(1));
  });
});
