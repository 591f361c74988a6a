import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { useState, type ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer } from '../test/backend';
import { renderAt } from '../test/render';
import { GREETING as GREETING_TEXT } from './ChatPanel';
import { UNLOCK_QUESTION } from '../state/agentState';
import { ChatWorkspace } from './ChatWorkspace';
import { AGENT_STATUS_EVENT, SHELL_EVENT } from '../api/shellEvents';

vi.mock('../api/invokeCommand', async (original) => ({ ...(await original<object>()), invokeCommand: vi.fn() }));

const user = userEvent.setup({ delay: null });
const CONFIG = { name: 'Kavrel', model: 'anthropic/claude-sonnet-4-5', api_key: 'sk', agent_id: null };

/** The workspace, with two buttons outside it that take it away and bring it back. */
function Away() {
  const [shown, setShown] = useState(true);
  return (
    <>
      <button type="button" onClick={() => setShown(false)}>
        away
      </button>
      <button type="button" onClick={() => setShown(true)}>
        back
      </button>
      {shown && <ChatWorkspace />}
    </>
  );
}

function openWorkspace(answers: Record<string, Answer> = {}, element: ReactElement = <ChatWorkspace />) {
  const calls = answerCommands({
    get_agent_status: { running: true, pid: 42 },
    get_wallet_address: '0x' + 'a'.repeat(40),
    check_wallet_exists: true,
    load_wallet: '0x' + 'a'.repeat(40),
    start_agent: null,
    get_agent_config: CONFIG,
    get_active_conversation: 'conv-old',
    create_conversation_cmd: { id: 'conv-new', title: 'New Conversation', created_at: 1, updated_at: 1, messages: [] },
    set_active_conversation: null,
    list_conversations_cmd: [],
    load_conversation_cmd: ({ id }: Record<string, unknown>) => ({
      id,
      title: 'T',
      created_at: 1,
      updated_at: 1,
      messages: [],
    }),
    save_message_cmd: null,
    send_message: 'Sure.',
    ...answers,
  });
  renderAt(element, '/workspace', '*');
  const called = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  const order = () => calls.map((c) => c.cmd);
  return { called, order };
}

const dot = () => screen.getByRole('img', { name: /Agent (running|stopped)/ });
const grid = () => screen.getByTestId('workspace-grid');
const passwordField = () => document.querySelector<HTMLInputElement>('input[type="password"]');
/** Types into the password question once it has taken the focus (it selects its text when it does). */
async function answerPassword(text: string) {
  await waitFor(() => expect(passwordField()).toHaveFocus());
  await user.type(passwordField()!, `${text}{Enter}`);
}
const tellAgentStatus = (status: Record<string, unknown>) =>
  fireEvent(window, new CustomEvent(SHELL_EVENT, { detail: { name: AGENT_STATUS_EVENT, payload: status } }));
const ctrl = (key: string) => fireEvent.keyDown(window, { key, ctrlKey: true });

describe('starting the agent when the workspace opens', () => {
  const stopped = { get_agent_status: { running: false, pid: null }, get_wallet_address: null };

  it('unlocks the wallet file, asking again after a wrong password, then starts the agent', async () => {
    const { called } = openWorkspace({
      ...stopped,
      load_wallet: ({ password }: Record<string, unknown>) => {
        if (password !== 'right') throw 'Decryption failed - wrong password?';
        return '0x' + 'a'.repeat(40);
      },
    });
    expect(await screen.findByRole('dialog', { name: UNLOCK_QUESTION })).toBeVisible();
    expect(dot()).toHaveAttribute('data-status', 'stopped');
    await answerPassword('wrong');
    expect(
      await screen.findByRole('dialog', { name: `Decryption failed - wrong password?\n${UNLOCK_QUESTION}` }),
    ).toBeVisible();
    expect(called('start_agent')).toEqual([]);
    await answerPassword('right');

    await waitFor(() => expect(dot()).toHaveAttribute('data-status', 'running'));
    expect(called('load_wallet')).toEqual([{ password: 'wrong' }, { password: 'right' }]);
    expect(called('start_agent')).toHaveLength(1);
  });

  it('asks once when the workspace is left and shown again, and starts the agent however it was left', async () => {
    const { called } = openWorkspace(stopped, <Away />);
    await screen.findByRole('dialog', { name: UNLOCK_QUESTION });
    fireEvent.click(screen.getByRole('button', { name: 'away' }));
    await waitFor(() => expect(screen.queryByPlaceholderText('Type a message...')).not.toBeInTheDocument());
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    await screen.findByPlaceholderText('Type a message...');
    await waitFor(() => expect(called('get_agent_status').length).toBeGreaterThanOrEqual(1));
    expect(screen.getAllByRole('dialog')).toHaveLength(1);

    // Answered while the workspace is away, the question still goes on to start the agent.
    fireEvent.click(screen.getByRole('button', { name: 'away' }));
    await answerPassword('right');
    await waitFor(() => expect(called('start_agent')).toHaveLength(1));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('stays usable without the agent when the password question is cancelled', async () => {
    const { called } = openWorkspace(stopped);
    await screen.findByRole('dialog', { name: UNLOCK_QUESTION });
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(called('start_agent')).toEqual([]);
    expect(dot()).toHaveAttribute('data-status', 'stopped');
    expect(screen.getByPlaceholderText('Type a message...')).toBeEnabled();
  });

  it('starts the agent at once when the wallet is loaded, and tells of a failed start', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { called } = openWorkspace({
      get_agent_status: { running: false, pid: null },
      start_agent: fails('Agent not configured'),
    });
    expect(await screen.findByText('Failed to start agent: Agent not configured')).toBeVisible();
    expect(called('load_wallet')).toEqual([]);
    expect(dot()).toHaveAttribute('data-status', 'stopped');
  });

  it('shows the agent stopped as soon as the back end tells of its end, and offers to start it', async () => {
    const { called } = openWorkspace();
    await waitFor(() => expect(dot()).toHaveAttribute('data-status', 'running'));
    tellAgentStatus({ running: false, pid: null, signal: 9 });
    expect(dot()).toHaveAttribute('data-status', 'stopped');
    expect(screen.getByText('The agent is not running.')).toBeVisible();
    tellAgentStatus({ running: true, pid: 43 });
    expect(dot()).toHaveAttribute('data-status', 'running');
    expect(screen.queryByText('The agent is not running.')).not.toBeInTheDocument();
    expect(called('send_message')).toEqual([]);
  });

  it('asks the status again when shown again, and leaves an agent that has stopped to the offer', async () => {
    let running = true;
    const { called } = openWorkspace({ get_agent_status: () => ({ running, pid: running ? 42 : null }) }, <Away />);
    await waitFor(() => expect(dot()).toHaveAttribute('data-status', 'running'));
    running = false;
    tellAgentStatus({ running: false, pid: null, signal: 9 });
    fireEvent.click(screen.getByRole('button', { name: 'away' }));
    fireEvent.click(screen.getByRole('button', { name: 'back' }));
    await waitFor(() => expect(called('get_agent_status')).toHaveLength(2));
    expect(await screen.findByText('The agent is not running.')).toBeVisible();
    expect(called('start_agent')).toEqual([]);
    expect(dot()).toHaveAttribute('data-status', 'stopped');
  });

  it('leaves a running agent alone', async () => {
    const { called } = openWorkspace();
    await waitFor(() => expect(called('get_agent_status')).toHaveLength(1));
    await screen.findByText(GREETING_TEXT);
    expect(called('start_agent')).toEqual([]);
    expect(called('get_wallet_address')).toEqual([]);
    expect(dot()).toHaveAttribute('data-status', 'running');
  });
});

describe('the reputation in the navigation bar', () => {
  it("shows the registered agent's score", async () => {
    const { called } = openWorkspace({
      get_agent_config: { ...CONFIG, agent_id: 'kavrel-1' },
      get_reputation: {
        agent_id: 'kavrel-1',
        score: 92,
        total_attestations: 3,
        passed_attestations: 3,
        failed_attestations: 0,
      },
    });
    await waitFor(() => expect(screen.getByTitle('View trust score')).toHaveTextContent('92.0'));
    expect(called('get_reputation')).toEqual([{ agentId: 'kavrel-1' }]);
  });

  it('keeps 84.7 without a registered agent or when the chain cannot be asked', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { called } = openWorkspace();
    await screen.findByText(GREETING_TEXT);
    expect(screen.getByTitle('View trust score')).toHaveTextContent('84.7');
    expect(called('get_reputation')).toEqual([]);
  });
});

describe('the open conversation', () => {
  it("reopens the active conversation under the chat's heading", async () => {
    const { called } = openWorkspace();
    await screen.findByText(GREETING_TEXT);
    expect(called('load_conversation_cmd')).toEqual([{ id: 'conv-old' }]);
    expect(called('create_conversation_cmd')).toEqual([]);
    expect(screen.getByRole('heading', { name: 'Chat with Kavrel' })).toBeInTheDocument();
  });

  it('starts a new conversation when none is active, and lists it', async () => {
    const { called, order } = openWorkspace({ get_active_conversation: null });
    expect(await screen.findByText('New conversation started')).toBeVisible();
    expect(called('create_conversation_cmd')).toEqual([{ title: null }]);
    expect(called('set_active_conversation')).toEqual([{ id: 'conv-new' }]);
    // The new conversation is opened after the notification has been shown.
    await waitFor(() => expect(called('load_conversation_cmd')).toEqual([{ id: 'conv-new' }]));
    await waitFor(() =>
      expect(order().lastIndexOf('list_conversations_cmd')).toBeGreaterThan(order().indexOf('create_conversation_cmd')),
    );
  });

  it('opens a stored empty conversation when none is active, instead of adding another', async () => {
    const summary = (id: string, count: number) => ({
      id,
      title: 'New Conversation',
      created_at: 1,
      updated_at: 1,
      message_count: count,
      preview: count === 0 ? 'Empty conversation' : 'hi',
    });
    const { called } = openWorkspace({
      get_active_conversation: null,
      list_conversations_cmd: [summary('conv-used', 2), summary('conv-empty', 0)],
    });
    await waitFor(() => expect(called('load_conversation_cmd')).toEqual([{ id: 'conv-empty' }]));
    expect(called('set_active_conversation')).toEqual([{ id: 'conv-empty' }]);
    expect(called('create_conversation_cmd')).toEqual([]);
  });

  it('makes one conversation of "+ New Conversation" pressed twice before the first answer', async () => {
    const creation = held({ id: 'conv-new', title: 'New Conversation', created_at: 1, updated_at: 1, messages: [] });
    const { called } = openWorkspace({ create_conversation_cmd: creation.answer });
    const start = await screen.findByRole('button', { name: '+ New Conversation' });
    await user.dblClick(start);
    ctrl('n');
    creation.release();
    expect(await screen.findByText('New conversation started')).toBeVisible();
    expect(called('create_conversation_cmd')).toEqual([{ title: null }]);
    expect(called('set_active_conversation')).toEqual([{ id: 'conv-new' }]);
    // Once answered, the next press starts another one.
    await user.click(start);
    await waitFor(() => expect(called('create_conversation_cmd')).toHaveLength(2));
  });

  it('tells of a failed creation', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openWorkspace({ get_active_conversation: null, create_conversation_cmd: fails('No data dir') });
    expect(await screen.findByText('Failed to create conversation')).toBeVisible();
  });

  it("updates the saved conversation's entry without listing every conversation again", async () => {
    const { called } = openWorkspace({
      list_conversations_cmd: [
        { id: 'conv-2', title: 'Older', created_at: 1, updated_at: 5, message_count: 3, preview: 'bye' },
        {
          id: 'conv-old',
          title: 'New Conversation',
          created_at: 1,
          updated_at: 1,
          message_count: 0,
          preview: 'Empty conversation',
        },
      ],
    });
    await screen.findByText(GREETING_TEXT);
    expect(await screen.findByText('Older')).toBeVisible();
    await user.type(screen.getByPlaceholderText('Type a message...'), 'hi{Enter}');
    await waitFor(() => expect(called('save_message_cmd')).toHaveLength(2));
    const entry = await screen.findByText('2 messages');
    const button = entry.closest('button')!;
    await waitFor(() => expect(button).toHaveTextContent('Sure.'));
    expect(button).toHaveTextContent(/^hiJust now/);
    const entries = [...document.querySelectorAll('[data-conversation-id]')].map((e) =>
      e.getAttribute('data-conversation-id'),
    );
    expect(entries).toEqual(['conv-old', 'conv-2']);
    expect(called('list_conversations_cmd')).toHaveLength(1);
  });

  it('stores a late reply in the conversation it answers, without showing it in the one opened since', async () => {
    const reply = held('Late answer.');
    const { called } = openWorkspace({
      send_message: reply.answer,
      list_conversations_cmd: [
        {
          id: 'conv-2',
          title: 'Second',
          created_at: 1,
          updated_at: 1,
          message_count: 0,
          preview: 'Empty conversation',
        },
      ],
    });
    await screen.findByText(GREETING_TEXT);
    await user.type(screen.getByPlaceholderText('Type a message...'), 'question{Enter}');
    await user.click(await screen.findByText('Second'));
    await waitFor(() => expect(called('load_conversation_cmd')).toContainEqual({ id: 'conv-2' }));
    await screen.findByText(GREETING_TEXT);
    await act(async () => reply.release());
    await waitFor(() => expect(called('save_message_cmd')).toHaveLength(2));
    expect(called('save_message_cmd').map((a) => a.conversationId)).toEqual(['conv-old', 'conv-old']);
    expect(screen.queryByText('Late answer.')).not.toBeInTheDocument();
  });

  it('opens a conversation chosen in the list', async () => {
    const { called } = openWorkspace({
      list_conversations_cmd: [
        {
          id: 'conv-2',
          title: 'Second',
          created_at: 1,
          updated_at: 1,
          message_count: 0,
          preview: 'Empty conversation',
        },
      ],
    });
    await user.click(await screen.findByText('Second'));
    await waitFor(() => expect(called('load_conversation_cmd')).toContainEqual({ id: 'conv-2' }));
    expect(called('set_active_conversation')).toEqual([{ id: 'conv-2' }]);
  });
});

describe('drafts', () => {
  const summary = (id: string, title: string) => ({
    id,
    title,
    created_at: 1,
    updated_at: 1,
    message_count: 0,
    preview: 'Empty conversation',
  });

  it('keeps each draft with the conversation it was typed in, and sends it only there', async () => {
    const { called } = openWorkspace({
      get_active_conversation: 'conv-a',
      list_conversations_cmd: [summary('conv-a', 'Alpha'), summary('conv-b', 'Beta')],
    });
    const composer = () => screen.getByPlaceholderText('Type a message...');
    const open = async (title: string, id: string) => {
      await user.click(await screen.findByText(title));
      await waitFor(() => expect(called('load_conversation_cmd').at(-1)).toEqual({ id }));
    };
    await waitFor(() => expect(called('load_conversation_cmd')).toEqual([{ id: 'conv-a' }]));
    await user.type(composer(), 'half-written for A only');

    // The table of what each opening shows in the composer.
    for (const [title, id, shown] of [
      ['Beta', 'conv-b', ''],
      ['Alpha', 'conv-a', 'half-written for A only'],
      ['Beta', 'conv-b', ''],
    ] as const) {
      await open(title, id);
      expect(composer()).toHaveValue(shown);
    }
    await user.type(composer(), 'for B{Enter}');
    await waitFor(() => expect(called('send_message')).toHaveLength(1));
    expect(called('send_message')).toEqual([{ message: 'for B', conversationId: 'conv-b' }]);
    await open('Alpha', 'conv-a');
    expect(composer()).toHaveValue('half-written for A only');
  });
});

describe('workspace shortcuts and panels', () => {
  it('toggles the sidebar and the activity feed and changes the grid columns', async () => {
    openWorkspace();
    await screen.findByText(GREETING_TEXT);
    expect(grid().style.gridTemplateColumns).toBe('300px 1fr');
    ctrl('.');
    expect(grid().style.gridTemplateColumns).toBe('300px 1fr 340px');
    ctrl('b');
    expect(grid().style.gridTemplateColumns).toBe('1fr 340px');
    expect(screen.queryByPlaceholderText('Search conversations...')).not.toBeInTheDocument();
    ctrl('.');
    expect(grid().style.gridTemplateColumns).toBe('1fr');
    fireEvent.keyDown(window, { key: 'b' });
    expect(grid().style.gridTemplateColumns).toBe('1fr');
  });

  it('opens the settings, switches the theme and starts a new conversation', async () => {
    const { called } = openWorkspace();
    await screen.findByText(GREETING_TEXT);
    const themeButton = screen.getByTitle(/^Switch to/);
    const before = themeButton.title;
    ctrl('d');
    expect(themeButton.title).not.toBe(before);
    ctrl('n');
    await waitFor(() => expect(called('create_conversation_cmd')).toHaveLength(1));
    ctrl(',');
    expect(screen.getByTestId('path')).toHaveTextContent('/settings');
  });

  it('shows the activity feed with its totals and filters', async () => {
    openWorkspace();
    await screen.findByText(GREETING_TEXT);
    ctrl('.');
    expect(screen.getAllByTestId('activity')).toHaveLength(5);
    expect(screen.getByTestId('total-actions')).toHaveTextContent('5');
    expect(screen.getByTestId('success-rate')).toHaveTextContent('80%');
    expect(screen.getByText('2m ago')).toBeVisible();
    expect(screen.getByText('reputation change')).toBeVisible();
    await user.click(screen.getByRole('button', { name: 'Success' }));
    expect(screen.getAllByTestId('activity')).toHaveLength(4);
    await user.click(screen.getByRole('button', { name: 'Errors' }));
    expect(screen.getByText('No activities yet')).toBeVisible();
  });

  it('shows the demonstration files and marks the one chosen', async () => {
    openWorkspace();
    await screen.findByText(GREETING_TEXT);
    expect(screen.getByText('5 files')).toBeVisible();
    const readme = screen.getByRole('button', { name: /README\.md/ });
    await user.click(readme);
    expect(readme).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: /index\.html/ })).toHaveAttribute('aria-pressed', 'false');
  });
});
