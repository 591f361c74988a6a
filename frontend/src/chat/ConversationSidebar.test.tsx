import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer } from '../test/backend';
import { renderAt } from '../test/render';
import { ConversationSidebar, withSavedMessage } from './ConversationSidebar';
import type { ConversationSummary } from '../api/records';

vi.mock('../api/invokeCommand', async (original) => ({ ...(await original<object>()), invokeCommand: vi.fn() }));

const user = userEvent.setup({ delay: null });
const nowSeconds = () => Math.floor(Date.now() / 1000);

function summary(id: string, title: string, messageCount: number, preview = 'Empty conversation'): ConversationSummary {
  return { id, title, created_at: nowSeconds(), updated_at: nowSeconds(), message_count: messageCount, preview };
}

const LIST = [summary('conv-a', 'Landing page', 1, 'Make it pop'), summary('conv-b', 'Budget', 12, 'Sums up')];

function openSidebar(answers: Record<string, Answer> = {}, activeId = 'conv-a') {
  const calls = answerCommands({
    list_conversations_cmd: LIST,
    search_conversations_cmd: [],
    rename_conversation_cmd: null,
    delete_conversation_cmd: null,
    ...answers,
  });
  const onSelect = vi.fn();
  const onNew = vi.fn();
  renderAt(<ConversationSidebar activeId={activeId} onSelect={onSelect} onNew={onNew} />);
  const called = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { calls, called, onSelect, onNew };
}

/** Answers `first` to the first call and `later` to every other. */
function answerOnce<T>(first: T, later: T) {
  let calls = 0;
  return () => (calls++ === 0 ? first : later);
}

const entry = (title: string) => screen.getByText(title).closest('button') as HTMLElement;

/** The rename question's field, once it has taken the focus (it selects its text when it does). */
async function renameField() {
  const field = await screen.findByRole('textbox', { name: 'Rename conversation:' });
  await waitFor(() => expect(field).toHaveFocus());
  return field;
}

async function openMenu(title: string) {
  fireEvent.contextMenu(entry(title), { clientX: 40, clientY: 50 });
  return screen.findByRole('menu');
}

describe('conversation list', () => {
  it('lists the conversations with their previews and counts, and picks one on a click', async () => {
    const { onSelect } = openSidebar();
    expect(await screen.findByText('Landing page')).toBeVisible();
    expect(within(entry('Landing page')).getByText('1 message')).toBeVisible();
    expect(within(entry('Landing page')).getByText('Make it pop')).toBeVisible();
    expect(within(entry('Landing page')).getByText('Just now')).toBeVisible();
    expect(within(entry('Budget')).getByText('12 messages')).toBeVisible();
    expect(entry('Landing page')).toHaveAttribute('aria-current', 'true');
    expect(entry('Budget')).not.toHaveAttribute('aria-current');

    await user.click(screen.getByText('Budget'));
    expect(onSelect).toHaveBeenCalledWith('conv-b');
  });

  it('says so when there are no conversations, and when a search finds none', async () => {
    openSidebar({ list_conversations_cmd: [] });
    expect(await screen.findByText('No conversations')).toBeVisible();
    expect(screen.getByText('Start a new conversation to get started')).toBeVisible();

    await user.type(screen.getByPlaceholderText('Search conversations...'), 'zebra');
    expect(await screen.findByText('No results')).toBeVisible();
    expect(screen.getByText('Try a different search')).toBeVisible();
  });

  it('searches with the text as typed and goes back to the whole list when the text is blank', async () => {
    const { called } = openSidebar({
      search_conversations_cmd: ({ query }: Record<string, unknown>) =>
        String(query).includes('bud') ? [LIST[1]] : [],
    });
    await screen.findByText('Landing page');
    await user.type(screen.getByPlaceholderText('Search conversations...'), ' bud');
    await waitFor(() => expect(screen.queryByText('Landing page')).not.toBeInTheDocument());
    expect(screen.getByText('Budget')).toBeVisible();
    expect(called('search_conversations_cmd').at(-1)).toEqual({ query: ' bud' });
    // A blank first character asks nothing: blank text means the whole list.
    expect(called('search_conversations_cmd').map((a) => a.query)).not.toContain(' ');

    await user.clear(screen.getByPlaceholderText('Search conversations...'));
    expect(await screen.findByText('Landing page')).toBeVisible();
  });

  it('shows the answer to the latest search even when an earlier one answers later', async () => {
    let releaseSlow = () => {};
    openSidebar({
      search_conversations_cmd: ({ query }: Record<string, unknown>) =>
        query === 'b' ? new Promise((resolve) => (releaseSlow = () => resolve([LIST[0]]))) : [LIST[1]],
    });
    await screen.findByText('Landing page');
    await user.type(screen.getByPlaceholderText('Search conversations...'), 'bu');
    await waitFor(() => expect(screen.queryByText('Landing page')).not.toBeInTheDocument());
    releaseSlow();
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Landing page')).not.toBeInTheDocument();
    expect(screen.getByText('Budget')).toBeVisible();
  });

  it('shows a search typed while the list is still loading', async () => {
    const list = held(LIST);
    openSidebar({ list_conversations_cmd: list.answer, search_conversations_cmd: [LIST[1]] });
    await user.type(screen.getByPlaceholderText('Search conversations...'), 'bud');
    expect(await screen.findByText('Budget')).toBeVisible();
    await act(async () => list.release());
    expect(screen.queryByText('Landing page')).not.toBeInTheDocument();
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
  });

  it('tells of a failed load', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openSidebar({ list_conversations_cmd: fails('Failed to read conversations dir: denied') });
    expect(await screen.findByText('Failed to load conversations')).toBeVisible();
    expect(console.error).toHaveBeenCalledWith(
      'Failed to load conversations:',
      'Failed to read conversations dir: denied',
    );
  });

  it('closes the context menu on a press anywhere else in the page, not on the click that opened it', async () => {
    openSidebar();
    await screen.findByText('Landing page');
    const menu = await openMenu('Budget');
    // The right button's release, which input tools send as a click where the press was.
    fireEvent.click(screen.getByText('Budget'));
    fireEvent.mouseDown(menu);
    expect(screen.getByRole('menu')).toBeVisible();
    fireEvent.mouseDown(document.body);
    await waitFor(() => expect(screen.queryByRole('menu')).not.toBeInTheDocument());
  });
});

describe('the conversation list from the keyboard', () => {
  it('opens an entry with Enter, and its menu with Shift+F10, the menu key taking it back with Escape', async () => {
    const { onSelect } = openSidebar();
    await screen.findByText('Budget');
    entry('Budget').focus();
    await user.keyboard('{Enter}');
    expect(onSelect).toHaveBeenCalledWith('conv-b');

    await user.keyboard('{Shift>}{F10}{/Shift}');
    const menu = await screen.findByRole('menu');
    expect(within(menu).getByRole('menuitem', { name: '✏️ Rename' })).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(within(menu).getByRole('menuitem', { name: '🗑️ Delete' })).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(within(menu).getByRole('menuitem', { name: '✏️ Rename' })).toHaveFocus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(entry('Budget')).toHaveFocus();
  });

  it('gives the focus back to the renamed entry once the list is drawn again', async () => {
    openSidebar({
      list_conversations_cmd: answerOnce(LIST, [LIST[0], { ...LIST[1], title: 'Sums' }]),
    });
    await screen.findByText('Budget');
    entry('Budget').focus();
    await user.keyboard('{Shift>}{F10}{/Shift}');
    await screen.findByRole('menu');
    await user.keyboard('{Enter}');
    const field = await renameField();
    await user.type(field, 'Sums{Enter}');
    await screen.findByText('Sums');
    await waitFor(() => expect(entry('Sums')).toHaveFocus());
  });
});

describe('renaming a conversation', () => {
  it('asks with the current title, sends the new title trimmed and reloads the whole list', async () => {
    const { called } = openSidebar({ search_conversations_cmd: [LIST[1]] });
    await screen.findByText('Budget');
    await user.type(screen.getByPlaceholderText('Search conversations...'), 'bud');
    await waitFor(() => expect(screen.queryByText('Landing page')).not.toBeInTheDocument());
    await user.click(within(await openMenu('Budget')).getByRole('menuitem', { name: '✏️ Rename' }));

    const field = await renameField();
    expect(field).toHaveValue('Budget');
    await user.clear(field);
    await user.type(field, '  Budget 2026  {Enter}');

    expect(await screen.findByText('Conversation renamed')).toBeVisible();
    expect(called('rename_conversation_cmd')).toEqual([{ id: 'conv-b', title: 'Budget 2026' }]);
    // The whole list comes back, although the search text still stands.
    expect(await screen.findByText('Landing page')).toBeVisible();
    expect(called('list_conversations_cmd')).toHaveLength(2);
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
  });

  it.each([
    ['cancelled', async () => user.click(screen.getByRole('button', { name: 'Cancel' }))],
    [
      'left blank',
      async () => {
        const field = await renameField();
        await user.clear(field);
        await user.type(field, '   {Enter}');
      },
    ],
  ])('does nothing when the question is %s', async (_, answer) => {
    const { called } = openSidebar();
    await screen.findByText('Budget');
    await user.click(within(await openMenu('Budget')).getByRole('menuitem', { name: '✏️ Rename' }));
    await screen.findByRole('dialog');
    await answer();
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(called('rename_conversation_cmd')).toEqual([]);
  });

  it('tells of a refused rename', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    openSidebar({ rename_conversation_cmd: fails('Conversation conv-b not found') });
    await screen.findByText('Budget');
    await user.click(within(await openMenu('Budget')).getByRole('menuitem', { name: '✏️ Rename' }));
    await user.type(await renameField(), 'x{Enter}');
    expect(await screen.findByText('Failed to rename conversation')).toBeVisible();
  });
});

describe('deleting a conversation', () => {
  async function deleteEntry(title: string, confirm: boolean) {
    await screen.findByText(title);
    await user.click(within(await openMenu(title)).getByRole('menuitem', { name: '🗑️ Delete' }));
    expect(
      await screen.findByRole('dialog', { name: 'Delete this conversation? This cannot be undone.' }),
    ).toBeVisible();
    await user.click(screen.getByRole('button', { name: confirm ? 'OK' : 'Cancel' }));
  }

  it('deletes the active conversation after the question and starts a new one', async () => {
    const { called, onNew } = openSidebar();
    await deleteEntry('Landing page', true);
    expect(await screen.findByText('Conversation deleted')).toBeVisible();
    expect(called('delete_conversation_cmd')).toEqual([{ id: 'conv-a' }]);
    expect(onNew).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(called('list_conversations_cmd')).toHaveLength(2));
  });

  it('deletes another conversation and keeps the open one', async () => {
    const { called, onNew } = openSidebar();
    await deleteEntry('Budget', true);
    expect(await screen.findByText('Conversation deleted')).toBeVisible();
    expect(called('delete_conversation_cmd')).toEqual([{ id: 'conv-b' }]);
    expect(onNew).not.toHaveBeenCalled();
  });

  it('keeps the conversation when the question is declined', async () => {
    const { called, onNew } = openSidebar();
    await deleteEntry('Landing page', false);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(called('delete_conversation_cmd')).toEqual([]);
    expect(onNew).not.toHaveBeenCalled();
  });

  it('opens the question on "Cancel", so that Enter pressed at once keeps the conversation', async () => {
    const { called } = openSidebar();
    await screen.findByText('Budget');
    await user.click(within(await openMenu('Budget')).getByRole('menuitem', { name: '🗑️ Delete' }));
    await screen.findByRole('dialog', { name: 'Delete this conversation? This cannot be undone.' });
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveFocus();
    await user.keyboard('{Enter}');
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(called('delete_conversation_cmd')).toEqual([]);
  });

  it('tells of a failed deletion and starts nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onNew } = openSidebar({ delete_conversation_cmd: fails('Failed to delete conversation: busy') });
    await deleteEntry('Landing page', true);
    expect(await screen.findByText('Failed to delete conversation')).toBeVisible();
    expect(onNew).not.toHaveBeenCalled();
  });
});

describe('an entry after a saved message', () => {
  const record = (content: string) => ({
    id: 'msg-1',
    role: 'user',
    content,
    timestamp: 1,
    model: null,
    tool_calls: null,
    attachments: null,
  });
  const fresh = summary('conv-new', 'New Conversation', 0);
  const e = 'é'; // two bytes in UTF-8

  it.each([
    ['a short first message names it', fresh, 'Hello', 'Hello', 'Hello'],
    ['50 bytes name it whole', fresh, 'a'.repeat(50), 'a'.repeat(50), 'a'.repeat(50)],
    ['51 bytes are cut to 50 and "..."', fresh, 'a'.repeat(51), 'a'.repeat(50) + '...', 'a'.repeat(51)],
    [
      'a character astride the 50th byte is left whole out',
      fresh,
      'a'.repeat(49) + e,
      'a'.repeat(49) + '...',
      'a'.repeat(49) + e,
    ],
    [
      '101 bytes give a preview of 100 and "..."',
      fresh,
      'b'.repeat(101),
      'b'.repeat(50) + '...',
      'b'.repeat(100) + '...',
    ],
    ['a later message keeps the title', LIST[0], 'Next', 'Landing page', 'Next'],
    [
      'a title that only looks new in other letters stays',
      summary('c', 'new conversation', 0),
      'Hi',
      'new conversation',
      'Hi',
    ],
  ])('%s', (_, entry, content, title, preview) => {
    const list = withSavedMessage([LIST[1], entry], { conversationId: entry.id, message: record(content) }, 99);
    expect(list?.[0]).toEqual({ ...entry, title, preview, updated_at: 99, message_count: entry.message_count + 1 });
    expect(list?.[1]).toBe(LIST[1]);
  });

  it('is not made up for a conversation the list does not hold', () => {
    expect(withSavedMessage(LIST, { conversationId: 'elsewhere', message: record('x') })).toBeNull();
  });
});
