import { useEffect, useRef, useState } from 'react';
import { EmptyState } from '../ui/EmptyState';
import { invokeCommand } from '../api/invokeCommand';
import type { ChatMessageRecord } from '../api/records';
import { Spinner } from '../ui/Spinner';
import { useKeepToastsClear, useToast } from '../ui/toast';
import { FileDropZone } from './FileDropZone';
import { MessageContent } from './MessageContent';
import { nextMessageStamp } from './time';
import { ToolCallView, type DisplayToolCall } from './ToolCallView';
import { keepMessage, keptMessages, runTurn, subscribeTurns, turnPending, turnPendingIn, withKept } from './turns';

export interface DisplayMessage {
  id: string;
  role: 'user' | 'agent';
  content: string;
  timestamp: Date;
  toolCalls?: DisplayToolCall[];
}

export interface ChatPanelProps {
  conversationId?: string;
  /** Told after each message the back end has stored, so that the list can show it. */
  onMessageSaved?: () => void;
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
  onMessageSaved?: () => void,
) {
  keepMessage(conversationId, shown(record, stamp));
  try {
    await invokeCommand('save_message_cmd', { conversationId, message: record });
    onMessageSaved?.();
  } catch (error) {
    console.error(lead, error);
  }
}

export function ChatPanel({ conversationId, onMessageSaved }: ChatPanelProps) {
  const toast = useToast();
  const composerBar = useKeepToastsClear<HTMLDivElement>();
  const [messages, setMessages] = useState<DisplayMessage[]>([]);
  const [input, setInput] = useState('');
  // A message sent before this panel was mounted may still be waiting for its answer.
  const [sending, setSending] = useState(turnPending);
  const [loading, setLoading] = useState(false);
  const [openCalls, setOpenCalls] = useState<ReadonlySet<string>>(new Set());
  const area = useRef<HTMLDivElement>(null);
  const openId = useRef(conversationId);
  openId.current = conversationId;
  // The conversation whose messages are in `messages`.
  const shownId = useRef<string | undefined>(undefined);
  const loads = useRef(0);

  useEffect(
    () =>
      subscribeTurns(() => {
        setSending(turnPending());
        const kept = keptMessages(openId.current);
        if (shownId.current === openId.current) setMessages((list) => withKept(list, kept));
      }),
    [],
  );

  useEffect(() => {
    if (!conversationId) return;
    const load = ++loads.current;
    setLoading(true);
    invokeCommand('load_conversation_cmd', { id: conversationId })
      .then((conversation) => {
        if (load !== loads.current) return;
        const list = conversation.messages.map(toDisplayMessage);
        shownId.current = conversationId;
        setMessages(
          withKept(
            list.length > 0 ? list : [{ id: 'greeting', role: 'agent', content: GREETING, timestamp: new Date() }],
            keptMessages(conversationId),
          ),
        );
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

  useEffect(() => {
    const el = area.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
  }, [messages]);

  // The exchange goes on when the panel is left; what it brings is shown in the panel
  // that has the conversation open then, now or later.
  const send = async () => {
    const text = input;
    const id = conversationId;
    if (text.trim() === '' || sending || !id) return;
    const stamp = nextMessageStamp();
    const record = messageRecord('user', text, stamp);
    setInput('');
    await runTurn(id, async () => {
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

  const toggleCall = (callId: string) =>
    setOpenCalls((set) => {
      const next = new Set(set);
      if (!next.delete(callId)) next.add(callId);
      return next;
    });

  const blank = input.trim() === '';
  return (
    <FileDropZone onFileDropped={(path, name) => void analyseFile(path, name)}>
      <div className="chat-stack">
        <div ref={area} data-testid="message-area" className="chat-scroll chat-messages">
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
            messages.map((message) => (
              <MessageBubble key={message.id} message={message} openCalls={openCalls} onToggleCall={toggleCall} />
            ))
          )}
          {sending && turnPendingIn(conversationId) && (
            <div aria-label="Sending" className="chat-bubble chat-bubble-agent chat-sending">
              {/* The dots pulse one after another. */}
              {[0, 0.2, 0.4].map((delay) => (
                <div key={delay} className="loading chat-sending-dot" style={{ animationDelay: `${delay}s` }} />
              ))}
            </div>
          )}
        </div>
        <div ref={composerBar} className="chat-composer">
          <textarea
            aria-label="Message"
            placeholder="Type a message..."
            rows={1}
            value={input}
            disabled={sending}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void send();
              }
            }}
            className="chat-input"
          />
          <button
            type="button"
            className="btn btn-primary chat-send"
            disabled={blank || sending}
            onClick={() => void send()}
          >
            {sending ? '...' : 'Send'}
          </button>
        </div>
      </div>
    </FileDropZone>
  );
}

function MessageBubble({
  message,
  openCalls,
  onToggleCall,
}: {
  message: DisplayMessage;
  openCalls: ReadonlySet<string>;
  onToggleCall: (id: string) => void;
}) {
  return (
    <div data-role={message.role} className={`chat-bubble chat-bubble-${message.role}`}>
      {message.toolCalls?.map((call) => (
        <ToolCallView key={call.id} call={call} open={openCalls.has(call.id)} onToggle={() => onToggleCall(call.id)} />
      ))}
      <MessageContent content={message.content} />
      <div className="chat-time">
        {message.timestamp.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}
      </div>
    </div>
  );
}
