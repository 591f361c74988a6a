import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SHELL_EVENT } from '../api/shellEvents';
import { answerCommands, fails, held, type Answer } from '../test/backend';
import { renderAt } from '../test/render';
import { ChatPanel, GREETING } from './ChatPanel';
import { timeOfDay } from './time';
import type { ChatMessageRecord } from '../api/records';

vi.mock('../api/invokeCommand', async (original) => ({ ...(await original<object>()), invokeCommand: vi.fn() }));

const user = userEvent.setup({ delay: null });

function stored(id: string, role: string, content: string, extra: Partial<ChatMessageRecord> = {}): ChatMessageRecord {
  return { id, role, content, timestamp: 1_750_000_000, model: null, tool_calls: null, attachments: null, ...extra };
}

const HISTORY = [
  stored('m1', 'user', 'Read the plan'),
  stored('m2', 'assistant', 'Done reading.', {
    tool_calls: [
      { tool_name: 'read', args: { path: 'plan.md' }, result: '# Plan' },
      { tool_name: 'read', args: { path: 'notes.md' }, result: null },
      { tool_name: 'deploy', args: {}, result: '' },
    ],
  }),
];

function openPanel(answers: Record<string, Answer> = {}, conversationId: string | null = 'conv-1') {
  const calls = answerCommands({
    load_conversation_cmd: { id: 'conv-1', title: 'T', created_at: 1, updated_at: 1, messages: HISTORY },
    save_message_cmd: null,
    send_message: 'Here you go.',
    get_workspace_path: '/home/u/.orvane/workspace',
    process_dropped_file: ({ filePath }: Record<string, unknown>) =>
      `/home/u/.orvane/workspace/${String(filePath).split('/').pop()}`,
    ...answers,
  });
  const onMessageSaved = vi.fn();
  const { unmount } = renderAt(
    <ChatPanel conversationId={conversationId ?? undefined} onMessageSaved={onMessageSaved} />,
  );
  const called = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { called, onMessageSaved, unmount };
}

const composer = () => screen.getByPlaceholderText('Type a message...');
const bubbles = () => screen.queryAllByTestId('message-area')[0].querySelectorAll('[data-role]');

describe('opening a conversation', () => {
  it('shows the stored messages, user on one side and agent on the other, with their tool calls', async () => {
    openPanel();
    expect(await screen.findByText('Read the plan')).toBeVisible();
    const roles = [...bubbles()].map((b) => b.getAttribute('data-role'));
    expect(roles).toEqual(['user', 'agent']);
    const calls = screen.getAllByRole('button', { expanded: false });
    expect(calls.map((c) => c.textContent)).toEqual(['📄read▶success', '📄read▶pending', '🔧deploy▶pending']);
  });

  it('tells a screen reader who said each message and when, in a log that announces what comes in', async () => {
    // A conversation of its own: what is sent in it is kept for the page's life.
    openPanel({}, 'conv-roles');
    await screen.findByText('Read the plan');
    const log = screen.getByRole('log', { name: 'Messages' });
    const time = timeOfDay(new Date(1_750_000_000_000));
    expect(
      within(log)
        .getAllByRole('article')
        .map((m) => m.getAttribute('aria-label')),
    ).toEqual([`You, ${time}`, `Kavrel, ${time}`]);
    expect(log).toHaveAttribute('tabindex', '0');
    await user.type(composer(), 'And now?{Enter}');
    await waitFor(() => expect(within(log).getAllByRole('article')).toHaveLength(4));
    const reply = within(log).getAllByRole('article').at(-1)!;
    expect(reply).toHaveTextContent('Here you go.');
    expect(reply.getAttribute('aria-label')).toMatch(/^Kavrel, /);
  });

  it('opens and closes each tool call by itself, showing its arguments and result', async () => {
    openPanel();
    await screen.findByText('Read the plan');
    const [first, second] = screen.getAllByRole('button', { name: /read/ });
    await user.click(first);
    expect(first).toHaveAttribute('aria-expanded', 'true');
    expect(second).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByText(/^Args:/).textContent).toBe('Args: {\n  "path": "plan.md"\n}');
    expect(screen.getByText('Result: # Plan')).toBeVisible();

    await user.click(second);
    expect(screen.getAllByText(/^Args:/)).toHaveLength(2);
    expect(screen.getAllByText(/^Result:/)).toHaveLength(1);
    await user.click(first);
    expect(screen.getAllByText(/^Args:/)).toHaveLength(1);
  });

  it('greets in a conversation without messages', async () => {
    openPanel({ load_conversation_cmd: { id: 'conv-1', title: 'T', created_at: 1, updated_at: 1, messages: [] } });
    expect(await screen.findByText(GREETING)).toBeVisible();
  });

  it('tells of a failed load', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openPanel({ load_conversation_cmd: fails('Conversation conv-1 not found') });
    expect(await screen.findByText('Failed to load conversation')).toBeVisible();
  });

  it('without a conversation shows the empty state and sends nothing', async () => {
    const { called } = openPanel({}, null);
    expect(screen.getByText('No conversation selected')).toBeVisible();
    expect(screen.getByText('Select a conversation from the sidebar or create a new one')).toBeVisible();
    await user.type(composer(), 'hello{Enter}');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(composer()).toHaveValue('hello');
    expect(called('send_message')).toEqual([]);
  });
});

describe('the composer', () => {
  it('sends on Enter, keeps leading blanks and stores both messages', async () => {
    const { called, onMessageSaved } = openPanel();
    await screen.findByText('Read the plan');
    await user.type(composer(), '  indented question{Enter}');

    expect(await screen.findByText('Here you go.')).toBeVisible();
    expect(composer()).toHaveValue('');
    expect(called('send_message')).toEqual([{ message: '  indented question', conversationId: 'conv-1' }]);
    const saved = called('save_message_cmd');
    expect(saved.map((s) => s.conversationId)).toEqual(['conv-1', 'conv-1']);
    const [asked, answered] = saved.map((s) => s.message as ChatMessageRecord);
    expect(asked).toMatchObject({
      role: 'user',
      content: '  indented question',
      model: null,
      tool_calls: null,
      attachments: null,
    });
    expect(answered).toMatchObject({ role: 'assistant', content: 'Here you go.' });
    expect(asked.id).toMatch(/^msg-\d+$/);
    expect(asked.id).not.toBe(answered.id);
    expect(asked.timestamp).toBe(Math.floor(Number(asked.id.slice(4)) / 1000));
    expect(onMessageSaved).toHaveBeenCalledTimes(2);
    expect([...bubbles()].slice(-2).map((b) => b.getAttribute('data-role'))).toEqual(['user', 'agent']);
  });

  it('makes a new line on Shift+Enter', async () => {
    const { called } = openPanel();
    await screen.findByText('Read the plan');
    await user.type(composer(), 'one{Shift>}{Enter}{/Shift}two');
    expect(composer()).toHaveValue('one\ntwo');
    expect(called('send_message')).toEqual([]);
  });

  it('sends no text made of blanks only', async () => {
    const { called } = openPanel();
    await screen.findByText('Read the plan');
    await user.type(composer(), '   {Enter}');
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
    expect(called('send_message')).toEqual([]);
    expect(composer()).toHaveValue('   ');
  });

  it('shows the sending bubble and locks the composer until the reply comes', async () => {
    const reply = held('Later.');
    openPanel({ send_message: reply.answer });
    await screen.findByText('Read the plan');
    await user.type(composer(), 'wait{Enter}');
    expect(await screen.findByLabelText('Sending')).toBeVisible();
    expect(screen.getByRole('button', { name: '...' })).toBeDisabled();
    expect(composer()).toBeDisabled();
    await act(async () => reply.release());
    expect(await screen.findByText('Later.')).toBeVisible();
    expect(screen.queryByLabelText('Sending')).not.toBeInTheDocument();
    expect(composer()).toBeEnabled();
  });

  it('shows a refused send as an agent message and a notification, and stores only the question', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { called } = openPanel({ send_message: fails('Agent not running') });
    await screen.findByText('Read the plan');
    await user.type(composer(), 'hello{Enter}');
    expect(await screen.findByText('Error: Agent not running')).toBeVisible();
    expect(screen.getByText('Failed to send message')).toBeVisible();
    expect(called('save_message_cmd')).toHaveLength(1);
    expect(composer()).toHaveValue('');
  });
});

describe('an answer that comes while its conversation is not on screen', () => {
  /** An answer the test settles, with a value or an error text. */
  function later() {
    let settle: { resolve: (text: string) => void; reject: (error: string) => void } | undefined;
    const promise = new Promise<string>((resolve, reject) => (settle = { resolve, reject }));
    return { answer: () => promise, settle: settle! };
  }
  const outcomes = [
    ['reply', (a: ReturnType<typeof later>) => a.settle.resolve('Back at last.'), 'Back at last.'],
    ['error', (a: ReturnType<typeof later>) => a.settle.reject('Provider timed out'), 'Error: Provider timed out'],
  ] as const;

  it.each(outcomes)('shows the %s that came while away when the user comes back', async (kind, settle, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const answer = later();
    const id = `conv-away-${kind}`;
    const first = openPanel({ send_message: answer.answer }, id);
    await screen.findByText('Read the plan');
    await user.type(composer(), 'are you there?{Enter}');
    await screen.findByLabelText('Sending');
    first.unmount();
    await act(async () => settle(answer));

    openPanel({ send_message: answer.answer }, id);
    expect(await screen.findByText(text)).toBeVisible();
    expect(screen.getByText('are you there?')).toBeVisible();
    expect(screen.queryByLabelText('Sending')).not.toBeInTheDocument();
  });

  it.each(outcomes)('shows the typing mark again on return, then the %s when it comes', async (kind, settle, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const answer = later();
    const id = `conv-back-${kind}`;
    const first = openPanel({ send_message: answer.answer }, id);
    await screen.findByText('Read the plan');
    await user.type(composer(), 'still thinking?{Enter}');
    await screen.findByLabelText('Sending');
    first.unmount();

    openPanel({ send_message: answer.answer }, id);
    expect(await screen.findByLabelText('Sending')).toBeVisible();
    expect(composer()).toBeDisabled();
    await act(async () => settle(answer));
    expect(await screen.findByText(text)).toBeVisible();
    expect(screen.queryByLabelText('Sending')).not.toBeInTheDocument();
    expect(composer()).toBeEnabled();
  });
});

describe('code in a reply', () => {
  it('shows the code without its language word and copies it without the fences', async () => {
    const copier = userEvent.setup();
    openPanel({ send_message: 'Run:\n```bash\nnpm install\nnpm test\n```\nThen wait.' });
    await screen.findByText('Read the plan');
    await copier.type(composer(), 'how?{Enter}');
    const block = (await screen.findByText(/npm install/)).closest('.code-block') as HTMLElement;
    expect(within(block).getByText(/npm install/).textContent).toBe('npm install\nnpm test\n');
    expect(screen.queryByText(/bash/)).not.toBeInTheDocument();
    expect(screen.getByText(/Then wait\./)).toBeVisible();
    await copier.click(within(block).getByRole('button', { name: 'Copy' }));
    await expect(navigator.clipboard.readText()).resolves.toBe('npm install\nnpm test\n');
  });
});

describe('dropping a file on the chat', () => {
  function drop(paths: string[], x = 100, y = 100) {
    act(() => {
      window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { name: 'file-drop', payload: { paths, x, y } } }));
    });
  }

  async function panelWithZone(answers: Record<string, Answer> = {}) {
    const opened = openPanel(answers);
    // The messages kept from the exchanges above make the conversation longer than a view.
    await waitFor(() => expect(bubbles().length).toBeGreaterThan(0));
    const zone = screen.getByTestId('file-drop-zone');
    zone.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: 0, width: 800, height: 600 });
    return opened;
  }

  it('copies the first dropped file into the workspace and asks the agent about it', async () => {
    const { called } = await panelWithZone({ send_message: 'A plan for June.' });
    drop(['/home/u/Documents/plan.txt', '/home/u/other.md']);
    expect(await screen.findByText("I've attached a file: plan.txt")).toBeVisible();
    expect(await screen.findByText('A plan for June.')).toBeVisible();
    expect(called('process_dropped_file')).toEqual([
      { filePath: '/home/u/Documents/plan.txt', workspacePath: '/home/u/.orvane/workspace' },
    ]);
    expect(called('send_message')).toEqual([
      { message: 'Analyze this file: /home/u/.orvane/workspace/plan.txt', conversationId: 'conv-1' },
    ]);
    expect(called('save_message_cmd')).toEqual([]);
  });

  it('refuses a file type outside the list without calling anything', async () => {
    const { called } = await panelWithZone();
    drop(['/home/u/report.docx']);
    expect(await screen.findByRole('alertdialog', { name: 'File type not supported: report.docx' })).toBeVisible();
    expect(called('get_workspace_path')).toEqual([]);
  });

  it('tells of a failed copy', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { called } = await panelWithZone({ process_dropped_file: fails('Source file does not exist') });
    drop(['/home/u/gone.png']);
    expect(
      await screen.findByRole('alertdialog', { name: 'Error processing file: Source file does not exist' }),
    ).toBeVisible();
    expect(called('send_message')).toEqual([]);
  });

  it('shows the processing overlay while the file is copied', async () => {
    const copy = held('/w/plan.txt');
    await panelWithZone({ process_dropped_file: copy.answer });
    drop(['/home/u/plan.txt']);
    expect(await screen.findByText('Processing file...')).toBeVisible();
    await act(async () => copy.release());
    await waitFor(() => expect(screen.queryByText('Processing file...')).not.toBeInTheDocument());
  });

  it('ignores a drop outside the chat and shows the overlay while the page sees a drag', async () => {
    const { called } = await panelWithZone();
    drop(['/home/u/plan.txt'], 900, 100);
    const zone = screen.getByTestId('file-drop-zone');
    fireEvent.dragEnter(zone);
    expect(screen.getByText('Drop file to analyze')).toBeVisible();
    expect(screen.getByText('Images, documents, code files supported')).toBeVisible();
    fireEvent.dragLeave(screen.getByPlaceholderText('Type a message...'));
    expect(screen.getByText('Drop file to analyze')).toBeVisible();
    fireEvent.dragLeave(zone);
    expect(screen.queryByText('Drop file to analyze')).not.toBeInTheDocument();
    expect(called('get_workspace_path')).toEqual([]);
  });
});
