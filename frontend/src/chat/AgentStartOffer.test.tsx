import { screen, waitFor } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UNLOCK_QUESTION } from '../state/agentState';
import { answerThroughBridge, type Answer } from '../test/backend';
import { renderAt } from '../test/render';
import { ChatWorkspace } from './ChatWorkspace';

// The real bridge path: what the page learns from an answer, it learns whatever view asked.

const user = userEvent.setup({ delay: null });
const ADDRESS = '0x' + 'a'.repeat(40);
const OFFER = 'The agent is not running.';

function openWorkspace(answers: Record<string, Answer> = {}) {
  const calls = answerThroughBridge({
    get_agent_status: { running: true, pid: 42 },
    get_wallet_address: ADDRESS,
    check_wallet_exists: true,
    load_wallet: ADDRESS,
    start_agent: null,
    get_agent_config: { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk', agent_id: null },
    get_active_conversation: 'conv-1',
    set_active_conversation: null,
    list_conversations_cmd: [],
    load_conversation_cmd: { id: 'conv-1', title: 'T', created_at: 1, updated_at: 1, messages: [] },
    save_message_cmd: null,
    ...answers,
  });
  renderAt(<ChatWorkspace />, '/workspace', '*');
  return (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

const dot = () => screen.getByRole('img', { name: /Agent (running|stopped)/ });
const passwordField = () => document.querySelector<HTMLInputElement>('input[type="password"]');

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  delete window.__orvane;
});

describe('the chat when the agent has stopped', () => {
  it('turns the dot red and offers to start the agent once a send answers that it has stopped', async () => {
    openWorkspace({ send_message: () => Promise.reject('the agent has stopped') });
    await waitFor(() => expect(dot()).toHaveAttribute('data-status', 'running'));
    expect(screen.queryByText(OFFER)).not.toBeInTheDocument();

    await user.type(screen.getByPlaceholderText('Type a message...'), 'hello{Enter}');
    expect(await screen.findByText('Error: the agent has stopped')).toBeVisible();
    expect(dot()).toHaveAttribute('data-status', 'stopped');
    expect(dot()).toHaveAccessibleName('Agent stopped');
    expect(screen.getByText(OFFER)).toBeVisible();
  });

  it('starts the agent from the offer, asking for the password of a locked wallet first', async () => {
    let running = false;
    const called = openWorkspace({
      get_agent_status: () => ({ running, pid: running ? 43 : null }),
      get_wallet_address: () => (running ? ADDRESS : null),
      start_agent: () => {
        running = true;
        return null;
      },
    });
    // The question at opening is declined: the chat then offers the start.
    await user.click(await screen.findByRole('button', { name: 'Cancel' }));
    await user.click(await screen.findByRole('button', { name: 'Start Agent' }));

    expect(await screen.findByRole('dialog', { name: UNLOCK_QUESTION })).toBeVisible();
    expect(screen.queryByText(OFFER)).not.toBeInTheDocument();
    await waitFor(() => expect(passwordField()).toHaveFocus());
    await user.type(passwordField()!, 'right{Enter}');
    await waitFor(() => expect(dot()).toHaveAttribute('data-status', 'running'));
    expect(called('load_wallet')).toEqual([{ password: 'right' }]);
    expect(called('start_agent')).toHaveLength(1);
    expect(screen.queryByText(OFFER)).not.toBeInTheDocument();
  });

  it('keeps offering the start when it fails, and says why', async () => {
    openWorkspace({
      get_agent_status: { running: false, pid: null },
      start_agent: () => Promise.reject("Orvane runtime not found. Run 'npm run build' in desktop/runtime/ first."),
    });
    expect(
      await screen.findByText(
        "Failed to start agent: Orvane runtime not found. Run 'npm run build' in desktop/runtime/ first.",
      ),
    ).toBeVisible();
    expect(await screen.findByText(OFFER)).toBeVisible();
    expect(dot()).toHaveAttribute('data-status', 'stopped');
  });
});
