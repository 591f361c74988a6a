import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { shownName, useAgentState, type AgentSummary } from '../state/agentState';
import { invokeCommand } from '../api/invokeCommand';
import { NavBar } from '../ui/NavBar';
import { PLACEHOLDER_SCORE, type ChatMessageRecord } from '../api/records';
import { useTheme } from '../state/theme';
import { useToast } from '../ui/toast';
import { useKeyboardShortcuts } from '../ui/useKeyboardShortcuts';
import { ActivityFeed } from './ActivityFeed';
import { AgentStartOffer } from './AgentStartOffer';
import { ChatPanel } from './ChatPanel';
import { ConversationSidebar, type SidebarHandle } from './ConversationSidebar';
import { FilePanel } from './FilePanel';
import './chat.css';

export function workspaceColumns(sidebar: boolean, feed: boolean): string {
  return [sidebar && '300px', '1fr', feed && '340px'].filter(Boolean).join(' ');
}

/**
 * Tells the stored agent name, and answers the registered agent's score, or null when no
 * agent is registered or it cannot be had.
 */
async function loadReputation(report: (learnt: Partial<AgentSummary>) => void): Promise<number | null> {
  try {
    const config = await invokeCommand('get_agent_config');
    report({ name: shownName(config) });
    if (!config?.agent_id) return null;
    const record = await invokeCommand('get_reputation', { agentId: config.agent_id });
    return record.score;
  } catch (error) {
    console.error('Failed to get reputation:', error);
    return null;
  }
}

/**
 * A stored conversation without messages, for the workspace to open instead of adding
 * another empty one at every start; none when there is none or the list cannot be had.
 */
async function emptyConversation(): Promise<string | undefined> {
  try {
    const list = await invokeCommand('list_conversations_cmd');
    return list.find((conversation) => conversation.message_count === 0)?.id;
  } catch (error) {
    console.error('Failed to load conversations:', error);
    return undefined;
  }
}

export function ChatWorkspace() {
  const toast = useToast();
  const { toggleTheme } = useTheme();
  const navigate = useNavigate();
  const agent = useAgentState();
  const { report, startOnce } = agent;
  const [reputation, setReputation] = useState(PLACEHOLDER_SCORE);
  const [showSidebar, setShowSidebar] = useState(true);
  const [showFeed, setShowFeed] = useState(false);
  const [activeId, setActiveId] = useState<string>();
  const [listVersion, setListVersion] = useState(0);
  const listChanged = useCallback(() => setListVersion((v) => v + 1), []);
  const sidebar = useRef<SidebarHandle>(null);
  const messageSaved = useCallback(
    (conversationId: string, message: ChatMessageRecord) => sidebar.current?.messageSaved({ conversationId, message }),
    [],
  );

  // A start asked for again (a double click, the shortcut held) before the first has been
  // answered joins it, so that it makes one conversation, not one per press.
  const creating = useRef<Promise<void> | null>(null);
  const newConversation = useCallback(() => {
    creating.current ??= (async () => {
      try {
        const conversation = await invokeCommand('create_conversation_cmd', { title: null });
        setActiveId(conversation.id);
        listChanged();
        await invokeCommand('set_active_conversation', { id: conversation.id });
        toast.success('New conversation started');
      } catch (error) {
        console.error('Failed to create conversation:', error);
        toast.error('Failed to create conversation');
      } finally {
        creating.current = null;
      }
    })();
    return creating.current;
  }, [toast, listChanged]);

  const selectConversation = async (id: string) => {
    setActiveId(id);
    try {
      await invokeCommand('set_active_conversation', { id });
    } catch (error) {
      console.error('Failed to select conversation:', error);
      toast.error('Failed to load conversation');
    }
  };

  useEffect(() => {
    let mounted = true;
    const live = () => mounted;
    void startOnce();
    void loadReputation(report).then((score) => live() && score !== null && setReputation(score));
    invokeCommand('get_active_conversation').then(
      async (id) => {
        if (!live()) return;
        if (id) return setActiveId(id);
        const empty = await emptyConversation();
        if (!live()) return;
        if (empty) void selectConversation(empty);
        else void newConversation();
      },
      (error: unknown) => console.error('Failed to load active conversation:', error),
    );
    return () => {
      mounted = false;
    };
    // Once per mount: the workspace asks again each time it is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useKeyboardShortcuts([
    { key: 'b', ctrl: true, handler: () => setShowSidebar((s) => !s), description: 'Toggle conversations sidebar' },
    { key: '.', ctrl: true, handler: () => setShowFeed((s) => !s), description: 'Toggle activity feed' },
    { key: ',', ctrl: true, handler: () => navigate('/settings'), description: 'Open settings' },
    { key: 'd', ctrl: true, handler: toggleTheme, description: 'Toggle dark mode' },
    { key: 'n', ctrl: true, handler: () => void newConversation(), description: 'New conversation' },
  ]);

  return (
    <>
      <div className="noise-overlay" />
      <NavBar agentName={agent.name} reputation={reputation} isRunning={agent.running} />
      <div
        data-testid="workspace-grid"
        className="chat-grid"
        style={{ gridTemplateColumns: workspaceColumns(showSidebar, showFeed) }}
      >
        {showSidebar && (
          <aside aria-label="Conversations" className="chat-column chat-sidebar">
            <ConversationSidebar
              activeId={activeId}
              onSelect={(id) => void selectConversation(id)}
              onNew={() => void newConversation()}
              reloadKey={listVersion}
              ref={sidebar}
            />
          </aside>
        )}
        <section aria-label="Chat" className="chat-column chat-main">
          <h2 className="chat-heading">Chat with {agent.name}</h2>
          <AgentStartOffer />
          <ChatPanel conversationId={activeId} onMessageSaved={messageSaved} />
        </section>
        {showFeed && (
          <aside aria-label="Activity" className="chat-column chat-feed">
            <ActivityFeed />
          </aside>
        )}
      </div>
      <FilePanel />
    </>
  );
}
