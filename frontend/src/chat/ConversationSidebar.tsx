import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from 'react';
import { useDialog } from '../ui/dialog';
import { EmptyState } from '../ui/EmptyState';
import { invokeCommand } from '../api/invokeCommand';
import type { ChatMessageRecord, ConversationSummary } from '../api/records';
import { Spinner } from '../ui/Spinner';
import { useToast } from '../ui/toast';
import { ConversationMenu, type Menu } from './ConversationMenu';
import { conversationAge } from './time';

export interface ConversationSidebarProps {
  activeId?: string;
  onSelect: (id: string) => void;
  onNew: () => void;
  /** Changes whenever the list may have changed elsewhere (a new conversation). */
  reloadKey?: number;
  /** What the workspace tells the list without drawing it again. */
  ref?: Ref<SidebarHandle>;
}

export interface SavedMessage {
  conversationId: string;
  message: ChatMessageRecord;
}

export interface SidebarHandle {
  /** A message was stored: its conversation's entry alone is brought up to date. */
  messageSaved: (saved: SavedMessage) => void;
}

/** `text` cut to at most `limit` UTF-8 bytes on a character boundary, followed by "..." when cut, as the store cuts. */
function cutToBytes(text: string, limit: number): string {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= limit) return text;
  let end = limit;
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) end--;
  return new TextDecoder().decode(bytes.subarray(0, end)) + '...';
}

/**
 * The list with one conversation's entry as the store lists it after a message was
 * appended (its title taken from a first message, the preview, the count, the time),
 * moved to the top as the newest; null when that conversation is not listed.
 */
export function withSavedMessage(
  list: ConversationSummary[],
  { conversationId, message }: SavedMessage,
  nowSeconds = Math.floor(Date.now() / 1000),
): ConversationSummary[] | null {
  const entry = list.find((c) => c.id === conversationId);
  if (!entry) return null;
  const firstNamesIt = entry.title === 'New Conversation' && entry.message_count === 0;
  const updated: ConversationSummary = {
    ...entry,
    title: firstNamesIt ? cutToBytes(message.content, 50) : entry.title,
    updated_at: nowSeconds,
    message_count: entry.message_count + 1,
    preview: cutToBytes(message.content, 100),
  };
  return [updated, ...list.filter((c) => c !== entry)];
}

export const messageCount = (n: number) => (n === 1 ? '1 message' : `${n} messages`);

export function ConversationSidebar({ activeId, onSelect, onNew, reloadKey = 0, ref }: ConversationSidebarProps) {
  const toast = useToast();
  const dialog = useDialog();
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [menu, setMenu] = useState<Menu | null>(null);
  const newButton = useRef<HTMLButtonElement>(null);
  const sidebar = useRef<HTMLDivElement>(null);
  // The entry to give the focus back to once the list has been drawn again (a reload
  // replaces every entry); the "+ New Conversation" button when it is no longer listed.
  const refocus = useRef<string | null>(null);
  // Only the answer to the latest request is shown, however the answers arrive.
  const requests = useRef(0);

  const loadList = useCallback(
    async (showLoading: boolean) => {
      const request = ++requests.current;
      if (showLoading) setLoading(true);
      try {
        const list = await invokeCommand('list_conversations_cmd');
        if (request === requests.current) setConversations(list);
      } catch (error) {
        console.error('Failed to load conversations:', error);
        toast.error('Failed to load conversations');
      } finally {
        if (request === requests.current) setLoading(false);
      }
    },
    [toast],
  );

  const searchList = useCallback(async (query: string) => {
    const request = ++requests.current;
    try {
      const list = await invokeCommand('search_conversations_cmd', { query });
      if (request === requests.current) setConversations(list);
    } catch (error) {
      console.error('Failed to search conversations:', error);
    } finally {
      // A load overtaken by this search will not clear its spinner itself.
      if (request === requests.current) setLoading(false);
    }
  }, []);

  // The spinner shows for the loads the user asked for, not for the quiet reloads
  // after a new conversation or a saved message.
  const lastReloadKey = useRef(reloadKey);
  useEffect(() => {
    const quiet = lastReloadKey.current !== reloadKey;
    lastReloadKey.current = reloadKey;
    if (search.trim() === '') void loadList(!quiet);
    else void searchList(search);
  }, [search, reloadKey, loadList, searchList]);

  // A saved message changes its own entry; the list is read again only when that entry
  // is not in it or a load is still on its way, and a search is run again.
  useImperativeHandle(
    ref,
    () => ({
      messageSaved: (saved) => {
        if (search.trim() !== '') void searchList(search);
        else if (loading || !conversations.some((c) => c.id === saved.conversationId)) void loadList(false);
        else setConversations((list) => withSavedMessage(list, saved) ?? list);
      },
    }),
    [search, loading, conversations, loadList, searchList],
  );

  const dismissMenu = useCallback(() => setMenu(null), []);

  /** Opens the menu for `c` at the pointer, or, from the keyboard, below the entry. */
  const openMenu = (c: ConversationSummary, entry: HTMLElement, at?: { x: number; y: number }) => {
    const box = entry.getBoundingClientRect();
    setMenu({ id: c.id, title: c.title, x: at?.x ?? box.left + 16, y: at?.y ?? box.bottom, entry });
  };

  useEffect(() => {
    const id = refocus.current;
    if (loading || id === null) return;
    refocus.current = null;
    const focus = document.activeElement;
    // Only a focus the reload took away is given back, not one the user has moved on.
    if (focus && focus !== document.body && !sidebar.current?.contains(focus)) return;
    const entries = sidebar.current?.querySelectorAll<HTMLElement>('[data-conversation-id]') ?? [];
    ([...entries].find((e) => e.dataset.conversationId === id) ?? newButton.current)?.focus();
  }, [conversations, loading]);

  const closeMenu = ({ entry }: Menu) => {
    setMenu(null);
    entry.focus();
  };

  const rename = async (open: Menu) => {
    const { id, title } = open;
    closeMenu(open);
    const entered = await dialog.prompt('Rename conversation:', title);
    const newTitle = entered?.trim();
    if (!newTitle) return;
    try {
      await invokeCommand('rename_conversation_cmd', { id, title: newTitle });
      toast.success('Conversation renamed');
      refocus.current = id;
      void loadList(true);
    } catch (error) {
      console.error('Failed to rename conversation:', error);
      toast.error('Failed to rename conversation');
    }
  };

  const remove = async (open: Menu) => {
    const { id } = open;
    closeMenu(open);
    if (!(await dialog.confirm('Delete this conversation? This cannot be undone.'))) return;
    try {
      await invokeCommand('delete_conversation_cmd', { id });
      toast.success('Conversation deleted');
      refocus.current = id;
      void loadList(true);
      if (id === activeId) onNew();
    } catch (error) {
      console.error('Failed to delete conversation:', error);
      toast.error('Failed to delete conversation');
    }
  };

  const searching = search.trim() !== '';
  return (
    <div ref={sidebar} className="chat-stack">
      <div className="chat-side-head">
        <button ref={newButton} type="button" className="btn btn-primary chat-new" onClick={onNew}>
          + New Conversation
        </button>
        <input
          type="search"
          aria-label="Search conversations"
          placeholder="Search conversations..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          className="chat-search"
        />
      </div>
      <div className="chat-scroll">
        {loading ? (
          <div className="chat-loading">
            <Spinner size="md" />
          </div>
        ) : conversations.length === 0 ? (
          searching ? (
            <EmptyState icon="💬" title="No results" description="Try a different search" />
          ) : (
            <EmptyState icon="💬" title="No conversations" description="Start a new conversation to get started" />
          )
        ) : (
          <ul role="list" className="chat-list">
            {conversations.map((c) => (
              <li key={c.id}>
                <button
                  type="button"
                  data-conversation-id={c.id}
                  className={c.id === activeId ? 'chat-entry chat-entry-active' : 'chat-entry'}
                  aria-current={c.id === activeId ? 'true' : undefined}
                  aria-haspopup="menu"
                  aria-keyshortcuts="Shift+F10"
                  onClick={() => onSelect(c.id)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    openMenu(c, e.currentTarget, { x: e.clientX, y: e.clientY });
                  }}
                  onKeyDown={(e) => {
                    // The keyboard's way to the context menu: the menu key, or Shift+F10.
                    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
                      e.preventDefault();
                      openMenu(c, e.currentTarget);
                    }
                  }}
                >
                  <span className="chat-entry-top">
                    <span title={c.title} className="chat-entry-title">
                      {c.title}
                    </span>
                    <span className="chat-entry-age">{conversationAge(c.updated_at)}</span>
                  </span>
                  <span title={c.preview} className="chat-entry-preview">
                    {c.preview}
                  </span>
                  <span className="chat-entry-count">{messageCount(c.message_count)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
      {menu && (
        <ConversationMenu
          menu={menu}
          onRename={() => void rename(menu)}
          onDelete={() => void remove(menu)}
          onDone={() => closeMenu(menu)}
          onDismiss={dismissMenu}
        />
      )}
    </div>
  );
}
