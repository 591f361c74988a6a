import { fireEvent, render, screen } from '@testing-library/react';
import { useNavigate } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer } from '../test/backend';
import { AppRoot } from './AppRoot';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

// The views stand in as labels: these tests are about which one the gate picks.
vi.mock('../chat/ChatWorkspace', () => ({ ChatWorkspace: () => <h1>chat workspace</h1> }));
vi.mock('../setup/SetupWizard', () => ({
  SetupWizard: ({ onComplete }: { onComplete: () => void }) => {
    const navigate = useNavigate();
    return (
      <>
        <h1>setup wizard</h1>
        <button
          onClick={() => {
            onComplete();
            void navigate('/');
          }}
        >
          finish
        </button>
      </>
    );
  },
}));

const CONFIG = { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk-ant-x', agent_id: null };

function openAt(path: string) {
  window.history.replaceState(null, '', path);
  render(<AppRoot />);
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('start gate', () => {
  it.each<[string, Answer, Answer, string]>([
    ['a wallet file and an agent configuration', true, CONFIG, 'chat workspace'],
    ['a wallet file but no agent configuration', true, null, 'setup wizard'],
    ['an agent configuration but no wallet file', false, CONFIG, 'setup wizard'],
    ['a failed wallet check', fails('Could not find data directory'), CONFIG, 'setup wizard'],
    ['a failed configuration read', true, fails('boom'), 'setup wizard'],
  ])('with %s opens the %s', async (_case, wallet, config, view) => {
    answerCommands({ check_wallet_exists: wallet, get_agent_config: config });
    openAt('/');
    expect(await screen.findByRole('heading', { name: view })).toBeVisible();
    expect(window.location.pathname).toBe(view === 'chat workspace' ? '/workspace' : '/setup');
  });

  it('writes a failed check to the console', async () => {
    answerCommands({ check_wallet_exists: fails('Failed to create data dir: denied'), get_agent_config: CONFIG });
    openAt('/');
    await screen.findByRole('heading', { name: 'setup wizard' });
    expect(console.error).toHaveBeenCalledWith('Failed to check setup:', 'Failed to create data dir: denied');
  });

  it('asks for the configuration only after the wallet check has answered', async () => {
    const wallet = held(true);
    const calls = answerCommands({ check_wallet_exists: wallet.answer, get_agent_config: CONFIG });
    openAt('/');
    expect(screen.getByRole('progressbar', { name: 'Loading' })).toHaveClass('loading');
    await Promise.resolve();
    expect(calls.map((c) => c.cmd)).toEqual(['check_wallet_exists']);
    wallet.release();
    await screen.findByRole('heading', { name: 'chat workspace' });
    expect(calls.map((c) => c.cmd)).toEqual(['check_wallet_exists', 'get_agent_config']);
  });

  it('shows the chat workspace at "/workspace" even while the gate is closed', async () => {
    answerCommands({ check_wallet_exists: false, get_agent_config: null });
    openAt('/workspace');
    expect(await screen.findByRole('heading', { name: 'chat workspace' })).toBeVisible();
  });

  it('stays open for the rest of the page once the wizard completes', async () => {
    answerCommands({ check_wallet_exists: false, get_agent_config: null });
    openAt('/');
    await screen.findByRole('heading', { name: 'setup wizard' });
    fireEvent.click(screen.getByRole('button', { name: 'finish' }));
    expect(await screen.findByRole('heading', { name: 'chat workspace' })).toBeVisible();
    expect(window.location.pathname).toBe('/workspace');
  });

  it('shows nothing for a path outside the route table', async () => {
    answerCommands({ check_wallet_exists: true, get_agent_config: CONFIG });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    openAt('/nowhere');
    await vi.waitFor(() => expect(screen.queryByRole('progressbar')).not.toBeInTheDocument());
    expect(screen.queryByRole('heading')).not.toBeInTheDocument();
  });
});

describe('after the shell loaded the page again because its web process had died', () => {
  it.each<[string, Answer, string]>([
    ['/workspace?restarted', CONFIG, '/workspace'],
    ['/?restarted', null, '/setup'],
  ])('at %s it says so once and drops the mark from the address', async (path, config, shown) => {
    answerCommands({ check_wallet_exists: true, get_agent_config: config });
    openAt(path);
    expect(await screen.findByText('The page stopped unexpectedly and was reloaded')).toBeVisible();
    expect(window.location.pathname).toBe(shown);
    expect(window.location.search).toBe('');
  });

  it('says nothing on an ordinary start', async () => {
    answerCommands({ check_wallet_exists: true, get_agent_config: CONFIG });
    openAt('/workspace');
    await screen.findByRole('heading', { name: 'chat workspace' });
    expect(screen.queryByText('The page stopped unexpectedly and was reloaded')).not.toBeInTheDocument();
  });
});
