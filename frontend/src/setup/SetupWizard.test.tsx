import { cleanup, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fails, held } from '../test/backend';
import {
  argsOf,
  button,
  createWallet,
  openWizard,
  summaryValue,
  toStep,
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

describe('setup wizard steps', () => {
  it('walks forward through the four steps with the step marks filling in', async () => {
    openWizard();
    expect(screen.getByRole('heading', { name: 'Welcome to Kavrel' })).toBeVisible();
    expect(screen.getByText('Your AI agent with a birth certificate')).toBeVisible();
    const marks = () => within(screen.getByRole('list', { name: 'Setup progress' })).getAllByRole('listitem');
    expect(marks().map((m) => m.style.background)).toEqual([
      'var(--accent)',
      'var(--bg-secondary)',
      'var(--bg-secondary)',
      'var(--bg-secondary)',
    ]);
    await validatedKey();
    expect(screen.queryByRole('heading', { name: 'Welcome to Kavrel' })).not.toBeInTheDocument();
    await toSummary();
    expect(marks().every((m) => m.style.background === 'var(--accent)')).toBe(true);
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
    expect(await screen.findByRole('button', { name: '✓ Valid' })).toBeVisible();
    expect(argsOf('validate_api_key')).toEqual([
      { provider: 'anthropic', apiKey: 'sk-ant-secret', model: 'claude-sonnet-4-5' },
    ]);
    expect(screen.getByLabelText('Model')).toHaveValue('claude-sonnet-4-5');
    expect(button('Continue →')).toBeEnabled();
  });

  it('checks the key on Enter in its field, once while a check runs', async () => {
    const check = held(true);
    openWizard({ validate_api_key: check.answer });
    await toStep('Connect your AI provider', 'Get Started →');
    await user.type(screen.getByLabelText('API Key'), 'sk-ant-secret{Enter}{Enter}');
    check.release();
    expect(await screen.findByRole('button', { name: '✓ Valid' })).toBeVisible();
    expect(argsOf('validate_api_key')).toHaveLength(1);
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

  it('lets the user go on with a key that could not be checked, and only a refused key stops the step', async () => {
    const unchecked = (cause: string) =>
      `The key could not be checked: ${cause}. You can continue and check it later in Settings.`;
    for (const [answer, told, goesOn] of [
      ['Invalid API key', 'Invalid API key', false],
      [
        'Network error: Could not resolve host: api.anthropic.com',
        unchecked('Network error: Could not resolve host: api.anthropic.com'),
        true,
      ],
      ['API error: 529 <unknown status code>', unchecked('API error: 529 <unknown status code>'), true],
    ] as const) {
      openWizard({ validate_api_key: fails(answer) });
      await toStep('Connect your AI provider', 'Get Started →');
      await user.type(screen.getByLabelText('API Key'), 'sk-ant-typed');
      await user.click(button('Validate'));
      expect(await screen.findByRole('alert')).toHaveTextContent(told);
      expect(button('Validate')).toBeEnabled();
      if (goesOn) {
        expect(screen.getByLabelText('Model')).toHaveValue('claude-sonnet-4-5');
        await toStep('Choose your distro', 'Continue →');
      } else {
        expect(button('Continue →')).toBeDisabled();
        expect(screen.queryByLabelText('Model')).not.toBeInTheDocument();
      }
      cleanup();
    }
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
    expect(
      within(models)
        .getAllByRole('option')
        .map((o) => o.textContent),
    ).toEqual(['Llama 3', 'Mistral']);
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
    expect(
      within(screen.getByLabelText('Model'))
        .getAllByRole('option')
        .map((o) => o.getAttribute('value')),
    ).toEqual(['gpt-4o', 'gpt-4-turbo', 'gpt-4']);
    await toSummary();
    expect(summaryValue('PROVIDER')).toBe('Openai');
    expect(summaryValue('MODEL')).toBe('gpt-4o');
  });
});
