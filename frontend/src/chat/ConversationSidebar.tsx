import { useCallback, useEffect, useRef, useState } from 'react';
import { useDialog } from '../shared/dialog';
import { EmptyState } from '../shared/EmptyState';
import { invokeCommand } from '../shared/invokeCommand';
import type { ConversationSummary } from '../shared/records';
import { Spinner } from '../shared/Spinner';
import { useToast } from '../shared/toast';
import { conversationAge } from './time';

export interface ConversationSidebarProps {
  activeId?: string;
  onSelect: (id: string) => void;
  onNew: () => void;
  /** Changes whenever the list may have changed elsewhere (a new conversation, a saved message). */
  reloadKey?: number;
}

interface Menu {
  id: string;
  title: string;
  x: number;
  y: number;
}

export const messageCount = (n: number) => (n === 1 ? '1 message' : `${n} messages`);

const MENU_ITEM = {
  display: 'block',
  width: '100%',
  textAlign: 'left',
  padding: '10px 14px',
  background: 'none',
  border: 'none',
  fontFamily: 'var(--font-body)',
  fontSize: 14,
  cursor: 'pointer',
} as const;

export function ConversationSidebar({ activeId, onSelect, onNew, reloadKey = 0 }: ConversationSidebarProps) {
  const toast = useToast();
  const dialog = useDialog();
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [menu, setMenu] = useState<Menu | null>(null);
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

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    document.addEventListener('click', close);
    return () => document.removeEventListener('click', close);
  }, [menu]);

  const rename = async ({ id, title }: Menu) => {
    setMenu(null);
    const entered = await dialog.prompt('Rename conversation:', title);
    const newTitle = entered?.trim();
    if (!newTitle) return;
    try {
      await invokeCommand('rename_conversation_cmd', { id, title: newTitle });
      toast.success('Conversation renamed');
      void loadList(true);
    } catch (error) {
      console.error('Failed to rename conversation:', error);
      toast.error('Failed to rename conversation');
    }
  };

  const remove = async ({ id }: Menu) => {
    setMenu(null);
    if (!(await dialog.confirm('Delete this conversation? This cannot be undone.'))) return;
    try {
      await invokeCommand('delete_conversation_cmd', { id });
      toast.success('Conversation deleted');
      void loadList(true);
      if (id === activeId) onNew();
    } catch (error) {
      console.error('Failed to delete conversation:', error);
      toast.error('Failed to delete conversation');
    }
  };

  const searching = search.trim() !== '';
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <div style={{ padding: 16, borderBottom: 'var(--border)', display: 'flex', flexDirection: 'column', gap: 12 }}>
        <button
          type="button"
          className="btn btn-primary"
          onClick={onNew}
          style={{ width: '100%', justifyContent: 'center' }}
        >
          + New Conversation
        </button>
        <input
          type="search"
          aria-label="Search conversations"
          placeholder="Search conversations..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          style={{ fontSize: 13 }}
        />
      </div>
      <div style={{ flex: 1, overflowY: 'auto' }}>
        {loading ? (
          <div style={{ display: 'flex', justifyContent: 'center', padding: 24 }}>
            <Spinner size="md" />
          </div>
        ) : conversations.length === 0 ? (
          searching ? (
            <EmptyState icon="💬" title="No results" description="Try a different search" />
          ) : (
            <EmptyState icon="💬" title="No conversations" description="Start a new conversation to get started" />
          )
        ) : (
          <ul role="list" style={{ listStyle: 'none' }}>
            {conversations.map((c) => (
              <li
                key={c.id}
                className={c.id === activeId ? 'chat-entry chat-entry-active' : 'chat-entry'}
                aria-current={c.id === activeId ? 'true' : undefined}
                onClick={() => onSelect(c.id)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ id: c.id, title: c.title, x: e.clientX, y: e.clientY });
                }}
                style={{ padding: '14px 16px', borderBottom: '1px solid var(--gray-200)', cursor: 'pointer' }}
              >
                <div style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
                  <span
                    title={c.title}
                    style={{
                      flex: 1,
                      fontSize: 14,
                      fontWeight: 600,
                      overflow: 'hidden',
                      textOverflow: 'ellipsis',
                      whiteSpace: 'nowrap',
                    }}
                  >
                    {c.title}
                  </span>
                  <span style={{ fontSize: 11, color: 'var(--text-secondary)', flexShrink: 0 }}>
                    {conversationAge(c.updated_at)}
                  </span>
                </div>
                <div
                  title={c.preview}
                  style={{
                    fontSize: 12,
                    color: 'var(--text-secondary)',
                    overflow: 'hidden',
                    textOverflow: 'ellipsis',
                    whiteSpace: 'nowrap',
                    margin: '4px 0',
                  }}
                >
                  {c.preview}
                </div>
                <div style={{ fontSize: 11 }}>{messageCount(c.message_count)}</div>
              </li>
            ))}
          </ul>
        )}
      </div>
      {menu && (
        <div
          role="menu"
          style={{
            position: 'fixed',
            left: menu.x,
            top: menu.y,
            zIndex: 2000,
            minWidth: 160,
            background: 'var(--bg-card)',
            border: '2px solid var(--ink-blue)',
            borderRadius: 8,
            boxShadow: 'var(--shadow-hard)',
            overflow: 'hidden',
          }}
        >
          <button
            type="button"
            role="menuitem"
            style={{ ...MENU_ITEM, color: 'var(--ink-blue)' }}
            onClick={() => void rename(menu)}
          >
            ✏️ Rename
          </button>
          <button
            type="button"
            role="menuitem"
            style={{ ...MENU_ITEM, color: 'var(--text-red)' }}
            onClick={() => void remove(menu)}
          >
            🗑️ Delete
          </button>
        </div>
      )}
    </div>
  );
}
