// Drives the setup wizard the way a user would, against a table of back-end answers.
// Test files that use it replace `invokeCommand` with vi.mock themselves.
import { render, screen, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router';
import { vi } from 'vitest';
import { answerCommands, type Answer, type BackendCall } from './backend';
import { SetupWizard } from '../setup/SetupWizard';

export const STORED_SETTINGS = {
  provider: 'anthropic',
  apiKey: null,
  model: 'claude-sonnet-4-5',
  agentName: 'Kavrel',
  workspacePath: '/home/u/Orvane/workspace',
  mcpServers: [{ name: 'filesystem', command: 'npx', args: ['-y', 'pkg', '/home/u'], env: null, enabled: true }],
  theme: 'dark',
  onchainEnabled: false,
};

export const BACKEND: Record<string, Answer> = {
  check_wallet_exists: false,
  validate_api_key: true,
  generate_wallet: '0x' + 'a'.repeat(40),
  import_wallet: '0x' + 'b'.repeat(40),
  load_wallet: '0x' + 'c'.repeat(40),
  save_agent_config: null,
  load_settings: STORED_SETTINGS,
  save_settings: null,
};

let calls: BackendCall[] = [];
let onComplete = vi.fn();

/** The wizard's completion callback. */
export const completion = () => onComplete;

/** Answers from here on from a new table; the calls seen so far are forgotten. */
export function answerFromNowOn(overrides: Record<string, Answer>) {
  calls = answerCommands({ ...BACKEND, ...overrides });
}
export const user = userEvent.setup({ delay: null });

export function openWizard(overrides: Record<string, Answer> = {}) {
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

export const commands = () => calls.map((c) => c.cmd).filter((c) => c !== 'check_wallet_exists');
export const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
export const button = (name: string | RegExp) => screen.getByRole('button', { name });

export async function toStep(heading: string, buttonName: string) {
  await user.click(button(buttonName));
  await screen.findByRole('heading', { name: heading });
}

export async function validatedKey(key = 'sk-ant-secret') {
  await toStep('Connect your AI provider', 'Get Started →');
  await user.type(screen.getByLabelText('API Key'), key);
  await user.click(button('Validate'));
  await screen.findByRole('button', { name: '✓ Valid' });
}

export async function toSummary() {
  await toStep('Choose your distro', 'Continue →');
  await toStep('Kavrel is ready!', 'Continue →');
}

export async function createWallet(password = 'hunter22', confirm = password) {
  await user.type(screen.getByLabelText('PASSWORD'), password);
  await user.type(screen.getByLabelText('CONFIRM PASSWORD'), confirm);
}

export const summaryValue = (label: string) =>
  within(screen.getByLabelText('Summary')).getByText(label).nextElementSibling?.textContent;
