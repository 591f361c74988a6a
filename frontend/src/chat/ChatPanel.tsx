import { memo, useCallback, useEffect, useMemo, useRef, useState, type Ref } from 'react';
import { EmptyState } from '../ui/EmptyState';
import { invokeCommand } from '../api/invokeCommand';
import type { ChatMessageRecord } from '../api/records';
import { Spinner } from '../ui/Spinner';
import { useKeepToastsClear, useToast } from '../ui/toast';
import { FileDropZone } from './FileDropZone';
import type { DisplayMessage } from './message';
import { MessageList } from './MessageList';
import { nextMessageStamp } from './time';
import { keepMessage, keptIn, keyOf, runTurn, useTurns, withKept } from './turns';

export interface ChatPanelProps {
  conversationId?: string;
  /** Told of each message the back end has stored, with its conversation, so that the list can show it. */
  onMessageSaved?: (conversationId: string, message: ChatMessageRecord) => void;
}

export const GREETING = "Hey! I'm Kavrel, your AI agent. What would you like to work on?";

export function toDisplayMessage(stored: ChatMessageRecord): DisplayMessage {
  return {
    id: stored.id,
    role: stored.role === 'user' ? 'user' : 'agent',
    content: stored.content,
    timestamp: new Date(stored.timestamp * 1000),
    toolCalls: stored.tool_calls?.map((call, i) => ({
      id: `${stored.id}:${i}`,
      name: call.tool_name,
      args: call.args,
      result: call.result,
      status: call.result ? 'success' : 'pending',
    })),
  };
}

function messageRecord(role: 'user' | 'assistant', content: string, stamp: number): ChatMessageRecord {
  return {
    id: `msg-${stamp}`,
    role,
    content,
    timestamp: Math.floor(stamp / 1000),
    model: null,
    tool_calls: null,
    attachments: null,
  };
}

const shown = (record: ChatMessageRecord, stamp: number): DisplayMessage => ({
  id: record.id,
  role: record.role === 'user' ? 'user' : 'agent',
  content: record.content,
  timestamp: new Date(stamp),
});

/** Keeps a message of the conversation in view and stores it; a failed save is only written to the console. */
async function keepUntilStored(
  conversationId: string,
  record: ChatMessageRecord,
  stamp: number,
  lead: string,
  onMessageSaved?: ChatPanelProps['onMessageSaved'],
) {
  keepMessage(conversationId, shown(record, stamp));
  try {
    await invokeCommand('save_message_cmd', { conversationId, message: record });
    onMessageSaved?.(conversationId, record);
  } catch (error) {
    console.error(lead, error);
  }
}

export function ChatPanel({ conversationId, onMessageSaved }: ChatPanelProps) {
  const toast = useToast();
  const composerBar = useKeepToastsClear<HTMLDivElement>();
  // The conversation last loaded and its stored messages; none before the first load.
  const [loaded, setLoaded] = useState<{ conversation: string; list: DisplayMessage[] } | null>(null);
  // Counts the conversations opened: each opening draws its list afresh, from its end.
  const [opened, setOpened] = useState(0);
  // A message sent before this panel was mounted may still be waiting for its answer.
  const turns = useTurns();
  const sending = turns.pending !== null;
  const [loading, setLoading] = useState(false);
  const [openCalls, setOpenCalls] = useState<ReadonlySet<string>>(new Set());
  const area = useRef<HTMLDivElement>(null);
  const openId = useRef(conversationId);
  openId.current = conversationId;
  const loads = useRef(0);
  const kept = keptIn(turns, loaded?.conversation);
  const messages = useMemo(() => withKept(loaded?.list ?? [], kept), [loaded, kept]);
  // What was typed and not sent, by conversation, kept while the workspace is shown.
  const drafts = useRef(new Map<string, string>());

  useEffect(() => {
    if (!conversationId) return;
    const load = ++loads.current;
    setLoading(true);
    invokeCommand('load_conversation_cmd', { id: conversationId })
      .then((conversation) => {
        if (load !== loads.current) return;
        const list = conversation.messages.map(toDisplayMessage);
        setOpened((n) => n + 1);
        setLoaded({
          conversation: conversationId,
          list: list.length > 0 ? list : [{ id: 'greeting', role: 'agent', content: GREETING, timestamp: new Date() }],
        });
        setOpenCalls(new Set());
      })
      .catch((error: unknown) => {
        console.error('Failed to load conversation:', error);
        if (load === loads.current) toast.error('Failed to load conversation');
      })
      .finally(() => {
        if (load === loads.current) setLoading(false);
      });
  }, [conversationId, toast]);

  // The exchange goes on when the panel is left; what it brings is shown in the panel
  // that has the conversation open then, now or later. Answers whether the text was sent.
  const send = (text: string): boolean => {
    const id = conversationId;
    if (text.trim() === '' || sending || !id) return false;
    const stamp = nextMessageStamp();
    const record = messageRecord('user', text, stamp);
    void runTurn(id, async () => {
      await keepUntilStored(id, record, stamp, 'Failed to save user message:', onMessageSaved);
      try {
        const reply = await invokeCommand('send_message', { message: text, conversationId: id });
        const replyStamp = nextMessageStamp();
        const replyRecord = messageRecord('assistant', reply, replyStamp);
        await keepUntilStored(id, replyRecord, replyStamp, 'Failed to save agent message:', onMessageSaved);
      } catch (error) {
        console.error('Failed to send message:', error);
        const errorStamp = nextMessageStamp(1);
        keepMessage(id, {
          id: String(errorStamp),
          role: 'agent',
          content: `Error: ${error}`,
          timestamp: new Date(errorStamp),
        });
        toast.error('Failed to send message');
      }
    });
    return true;
  };

  // Neither message is stored: the file is analysed whether or not a conversation is open.
  const analyseFile = async (copyPath: string, fileName: string) => {
    const id = openId.current;
    const stamp = nextMessageStamp();
    await runTurn(id, async () => {
      keepMessage(id, {
        id: String(stamp),
        role: 'user',
        content: `I've attached a file: ${fileName}`,
        timestamp: new Date(stamp),
      });
      try {
        const reply = await invokeCommand('send_message', {
          message: `Analyze this file: ${copyPath}`,
          conversationId: id ?? null,
        });
        const replyStamp = nextMessageStamp(1);
        keepMessage(id, { id: String(replyStamp), role: 'agent', content: reply, timestamp: new Date(replyStamp) });
      } catch (error) {
        console.error('Failed to send message:', error);
      }
    });
  };

  const toggleCall = useCallback(
    (callId: string) =>
      setOpenCalls((set) => {
        const next = new Set(set);
        if (!next.delete(callId)) next.add(callId);
        return next;
      }),
    [],
  );

  return (
    <FileDropZone onFileDropped={(path, name) => void analyseFile(path, name)}>
      <div className="chat-stack">
        <div
          ref={area}
          data-testid="message-area"
          role="log"
          aria-label="Messages"
          // Reached with Tab and scrolled with the keys, however many messages it holds.
          tabIndex={0}
          className="chat-scroll chat-messages"
        >
          {loading ? (
            <div className="chat-loading chat-loading-tall">
              <Spinner size="lg" />
            </div>
          ) : !conversationId && messages.length === 0 ? (
            <EmptyState
              icon="💬"
              title="No conversation selected"
              description="Select a conversation from the sidebar or create a new one"
            />
          ) : (
            <MessageList key={opened} area={area} messages={messages} openCalls={openCalls} onToggleCall={toggleCall} />
          )}
          {turns.pending === keyOf(conversationId) && (
            <div aria-label="Sending" className="chat-bubble chat-bubble-agent chat-sending">
              {/* The dots pulse one after another. */}
              {[0, 0.2, 0.4].map((delay) => (
                <div key={delay} className="loading chat-sending-dot" style={{ animationDelay: `${delay}s` }} />
              ))}
            </div>
          )}
        </div>
        <Composer
          bar={composerBar}
          conversationId={conversationId}
          drafts={drafts.current}
          sending={sending}
          onSend={send}
        />
      </div>
    </FileDropZone>
  );
}

/**
 * The composer keeps its own text, so that a key typed redraws the composer alone and
 * never the conversation above it. The text belongs to the open conversation: another one
 * opened shows its own draft, in the same field, which keeps the focus.
 */
const Composer = memo(function Composer({
  bar,
  conversationId,
  drafts,
  sending,
  onSend,
}: {
  bar: Ref<HTMLDivElement>;
  conversationId: string | undefined;
  drafts: Map<string, string>;
  sending: boolean;
  onSend: (text: string) => boolean;
}) {
  const draftOf = (id: string | undefined) => drafts.get(id ?? '') ?? '';
  const [input, setInput] = useState(() => draftOf(conversationId));
  const [draftFor, setDraftFor] = useState(conversationId);
  if (draftFor !== conversationId) {
    setDraftFor(conversationId);
    setInput(draftOf(conversationId));
  }
  const type = (text: string) => {
    drafts.set(conversationId ?? '', text);
    setInput(text);
  };
  const send = () => {
    if (onSend(input)) type('');
  };
  const blank = input.trim() === '';
  return (
    <div ref={bar} className="chat-composer">
      <textarea
        aria-label="Message"
        placeholder="Type a message..."
        rows={1}
        value={input}
        disabled={sending}
        onChange={(e) => type(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            send();
          }
        }}
        className="chat-input"
      />
      <button type="button" className="btn btn-primary chat-send" disabled={blank || sending} onClick={send}>
        {sending ? '...' : 'Send'}
      </button>
    </div>
  );
});
