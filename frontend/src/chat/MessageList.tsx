import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { useAgentState } from '../state/agentState';
import type { DisplayMessage } from './message';
import { MessageContent, splitContent } from './MessageContent';
import { timeOfDay } from './time';
import { ToolCallView } from './ToolCallView';

/**
 * The open conversation's messages, drawn by what is on screen: only the messages in the
 * view and a few either side of it are in the page, each placed where the messages before it
 * end (measured once drawn, guessed until then). So a conversation of 10,000 messages opens,
 * scrolls and sits in memory like one of fifty.
 */
export interface MessageListProps {
  /** The scrolling element the messages are drawn in. */
  area: RefObject<HTMLDivElement | null>;
  messages: DisplayMessage[];
  openCalls: ReadonlySet<string>;
  onToggleCall: (id: string) => void;
}

// A guess at a message's height before it is drawn: the bubble's padding, border, time
// and the gap below it, and 22.4px (14px at line height 1.6) per line of about 80
// characters; a code block adds its button's room and margins, a tool call its box.
// The closer the guess, the less the list moves when the message is measured.
const BUBBLE_PX = 74;
const LINE_PX = 22.4;
const LINE_CHARS = 80;
const CODE_PX = 48;
const TOOL_PX = 52;
// Messages drawn beyond each edge of the view.
const OVERSCAN = 6;

const guesses = new WeakMap<DisplayMessage, number>();

function guessHeight(message: DisplayMessage): number {
  let height = guesses.get(message);
  if (height === undefined) {
    let lines = 0;
    for (const line of message.content.split('\n')) lines += Math.max(1, Math.ceil(line.length / LINE_CHARS));
    const blocks = message.content.split('```').length - 1;
    height = Math.round(
      BUBBLE_PX + lines * LINE_PX + (blocks / 2) * CODE_PX + (message.toolCalls?.length ?? 0) * TOOL_PX,
    );
    guesses.set(message, height);
  }
  return height;
}

const withControls = new WeakMap<DisplayMessage, boolean>();

/** Whether a message holds anything the Tab key stops at (a tool call, a code block's "Copy"). */
function hasControls(message: DisplayMessage): boolean {
  let has = withControls.get(message);
  if (has === undefined) {
    has =
      (message.toolCalls?.length ?? 0) > 0 ||
      (message.content.includes('```') && splitContent(message.content).some((part) => part.kind === 'code'));
    withControls.set(message, has);
  }
  return has;
}

/** The view's size; the window's height while the area has not been laid out. */
const observeArea: typeof observeElementRect = (instance, report) =>
  observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { ...rect, height: window.innerHeight }));

export const MessageList = memo(function MessageList({ area, messages, openCalls, onToggleCall }: MessageListProps) {
  const agent = useAgentState();
  // The ids of the messages there when the conversation was opened, and of those that came
  // in since and have been drawn: only a message that comes in slides in, and only when it is
  // first drawn.
  const [stored] = useState(() => new Set(messages.map((message) => message.id)));
  const slid = useRef(new Set<string>());
  // Where the list starts in the area: below the area's padding.
  const [margin, setMargin] = useState(0);
  // The message holding the focus: it stays drawn wherever the view is scrolled, so that the
  // focus never falls out of the page.
  const [focused, setFocused] = useState<string | null>(null);

  // The indexes of the messages with controls, in order.
  const stops = useMemo(() => messages.flatMap((message, i) => (hasControls(message) ? [i] : [])), [messages]);
  const focusedIndex = useMemo(
    () => (focused === null ? -1 : messages.findIndex((message) => message.id === focused)),
    [messages, focused],
  );
  // Besides the messages near the view, the one holding the focus and the nearest message with
  // controls before and after them all are drawn: Tab and Shift+Tab then always have a next
  // control to go to, and going there scrolls the view to it.
  const rangeExtractor = useCallback(
    (range: Range) => {
      const near = defaultRangeExtractor(range);
      if (near.length === 0) return near;
      const first = focusedIndex >= 0 ? Math.min(near[0], focusedIndex) : near[0];
      const last = Math.max(near[near.length - 1], focusedIndex);
      let before: number | undefined;
      for (const i of stops) if (i < first) before = i;
      const after = stops.find((i) => i > last);
      const drawn = new Set(near);
      for (const i of [before, focusedIndex, after]) if (i !== undefined && i >= 0) drawn.add(i);
      return [...drawn].sort((a, b) => a - b);
    },
    [stops, focusedIndex],
  );
  const getItemKey = useCallback((i: number) => messages[i].id, [messages]);
  const estimateSize = useCallback((i: number) => guessHeight(messages[i]), [messages]);
  const virtualizer = useVirtualizer({
    count: messages.length,
    getScrollElement: () => area.current,
    estimateSize,
    getItemKey,
    rangeExtractor,
    overscan: OVERSCAN,
    scrollMargin: margin,
    // The conversation opens at its end: the messages there are the first drawn (drawing those
    // at its start first would cost an opening twice the time).
    initialOffset: (instance) => Math.max(0, instance.getTotalSize() - (area.current?.clientHeight ?? 0)),
    // While the view is at the list's end it is kept there, whatever the messages measure.
    anchorTo: 'end',
    observeElementRect: observeArea,
    useFlushSync: false,
  });

  useLayoutEffect(() => {
    if (area.current) setMargin(parseFloat(getComputedStyle(area.current).paddingTop) || 0);
  }, [area]);

  // The conversation opens at its end.
  useLayoutEffect(() => {
    virtualizer.scrollToEnd();
    // Once, when the list is drawn.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // PageUp, PageDown, Home and End, in the pane or on a control in it, scroll by the list's own
  // measure: the browser's gliding scroll would stop wherever a message drawn on the way is
  // measured and the view kept in place.
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.altKey || e.metaKey || e.shiftKey || e.defaultPrevented) return;
      // A page as the browser's own PageDown scrolls it: seven eighths of the view, or the view
      // less 40px, whichever is more.
      const view = el.clientHeight;
      const page = Math.max(view * 0.875, view - 40);
      if (e.key === 'Home') virtualizer.scrollToOffset(0);
      else if (e.key === 'End') virtualizer.scrollToEnd();
      else if (e.ctrlKey) return;
      else if (e.key === 'PageUp') virtualizer.scrollBy(-page);
      else if (e.key === 'PageDown') virtualizer.scrollBy(page);
      else return;
      e.preventDefault();
    };
    el.addEventListener('keydown', onKey);
    return () => el.removeEventListener('keydown', onKey);
  }, [area, virtualizer]);

  // The list scrolls smoothly to a message that comes in.
  const firstList = useRef(messages);
  useEffect(() => {
    if (firstList.current !== messages) virtualizer.scrollToEnd({ behavior: 'smooth' });
  }, [virtualizer, messages]);

  const items = virtualizer.getVirtualItems();
  useEffect(() => {
    for (const item of items) if (!stored.has(String(item.key))) slid.current.add(String(item.key));
  });

  return (
    <div
      className="chat-list"
      style={{ height: virtualizer.getTotalSize() }}
      onFocus={(e) => setFocused(e.target.closest<HTMLElement>('[data-message]')?.dataset.message ?? null)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget)) setFocused(null);
      }}
    >
      {items.map((item) => {
        const message = messages[item.index];
        return (
          <div
            key={item.key}
            ref={virtualizer.measureElement}
            data-index={item.index}
            className="chat-row"
            style={{ top: item.start - margin }}
          >
            <MessageBubble
              message={message}
              speaker={message.role === 'user' ? 'You' : agent.name}
              slideIn={!stored.has(message.id) && !slid.current.has(message.id)}
              openCalls={openCalls}
              onToggleCall={onToggleCall}
            />
          </div>
        );
      })}
    </div>
  );
});

const MessageBubble = memo(function MessageBubble({
  message,
  speaker,
  slideIn,
  openCalls,
  onToggleCall,
}: {
  message: DisplayMessage;
  speaker: string;
  slideIn: boolean;
  openCalls: ReadonlySet<string>;
  onToggleCall: (id: string) => void;
}) {
  // Decided once, when the bubble is first drawn: scrolled away and back it does not slide again.
  const [slides] = useState(slideIn);
  const time = timeOfDay(message.timestamp);
  return (
    <div
      role="article"
      aria-label={`${speaker}, ${time}`}
      data-role={message.role}
      data-message={message.id}
      className={`chat-bubble chat-bubble-${message.role}${slides ? ' chat-bubble-new' : ''}`}
    >
      {message.toolCalls?.map((call) => (
        <ToolCallView key={call.id} call={call} open={openCalls.has(call.id)} onToggle={() => onToggleCall(call.id)} />
      ))}
      <MessageContent content={message.content} />
      <div className="chat-time">{time}</div>
    </div>
  );
});
