import { memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type RefObject } from 'react';
import type { DisplayMessage } from './message';
import { MessageContent, splitContent } from './MessageContent';
import { timeOfDay } from './time';
import { ToolCallView } from './ToolCallView';

/**
 * The open conversation's messages, drawn by what is on screen: only the messages in the
 * view and one view's height above and below it are in the page; the rest are stood in
 * for by two blank blocks of their height (measured once drawn, guessed until then). So a
 * conversation of 10,000 messages opens, scrolls and sits in memory like one of fifty.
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
const BUBBLE_PX = 74;
const LINE_PX = 22.4;
const LINE_CHARS = 80;
const CODE_PX = 48;
const TOOL_PX = 52;

const guesses = new WeakMap<DisplayMessage, number>();

function guessHeight(message: DisplayMessage): number {
  let height = guesses.get(message);
  if (height === undefined) {
    let lines = 0;
    for (const line of message.content.split('\n')) lines += Math.max(1, Math.ceil(line.length / LINE_CHARS));
    const blocks = message.content.split('```').length - 1;
    height = BUBBLE_PX + lines * LINE_PX + (blocks / 2) * CODE_PX + (message.toolCalls?.length ?? 0) * TOOL_PX;
    guesses.set(message, height);
  }
  return height;
}

/** Whether a message holds anything the Tab key stops at (a tool call, a code block's "Copy"). */
function hasControls(message: DisplayMessage): boolean {
  return (message.toolCalls?.length ?? 0) > 0 || splitContent(message.content).some((part) => part.kind === 'code');
}

/** Where each message starts, from the top of the first, and where the last one ends. */
function placeAll(messages: DisplayMessage[], sizes: ReadonlyMap<string, number>): Float64Array {
  const tops = new Float64Array(messages.length + 1);
  for (let i = 0; i < messages.length; i++)
    tops[i + 1] = tops[i] + (sizes.get(messages[i].id) ?? guessHeight(messages[i]));
  return tops;
}

/** The first index whose message ends below `y`. */
function indexAt(tops: Float64Array, y: number): number {
  let low = 0;
  let high = tops.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (tops[mid + 1] <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

interface Range {
  start: number;
  end: number;
}

/** The messages to draw for a view of `height` at `top`: those in it and one view's height either side. */
function rangeFor(tops: Float64Array, top: number, height: number): Range {
  const count = tops.length - 1;
  const start = Math.min(indexAt(tops, top - height), count);
  const end = Math.min(indexAt(tops, top + 2 * height) + 1, count);
  return { start, end };
}

/** The view's height; the window's while the area has not been laid out. */
function viewHeight(area: HTMLElement): number {
  return area.clientHeight || window.innerHeight;
}

export const MessageList = memo(function MessageList({ area, messages, openCalls, onToggleCall }: MessageListProps) {
  // The ids of the messages there when the conversation was opened: only a message that
  // comes in after them slides in, and only when it is first drawn.
  const [stored] = useState(() => new Set(messages.map((message) => message.id)));
  const [drawn] = useState(() => new Set<string>());
  // Each drawn message's height with the gap below it, by id.
  const [sizes, setSizes] = useState<ReadonlyMap<string, number>>(() => new Map());
  // While the view is at the list's end, it is kept there, whatever the drawn messages measure.
  const [pinned, setPinned] = useState(true);
  const [range, setRange] = useState<Range>({ start: 0, end: 0 });
  const [view, setView] = useState(() => window.innerHeight);
  const tops = useMemo(() => placeAll(messages, sizes), [messages, sizes]);
  const count = messages.length;
  const total = tops[count];
  const shown = useMemo(
    () =>
      pinned
        ? rangeFor(tops, total - view, view)
        : { start: Math.min(range.start, count), end: Math.min(range.end, count) },
    [pinned, tops, total, view, range, count],
  );

  // What the handlers below read: the last drawn state.
  const now = useRef({ tops, messages, shown });
  // The message at the top of the view and how far below the view's top it stood, so that
  // it stays there when the messages above it are drawn and measured.
  const anchor = useRef<{ id: string; offset: number } | null>(null);
  // A message whose first (or last) control is to take the focus once it is drawn.
  const focusWanted = useRef<{ id: string; last: boolean } | null>(null);
  const firstList = useRef(messages);
  // A drawn message that changes its height by itself (a font arriving, the window's width)
  // is measured again.
  const [resized, remeasure] = useReducer((n: number) => n + 1, 0);
  const [watcher] = useState(() => (typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(remeasure)));
  const watched = useRef(new Set<Element>());
  useEffect(() => () => watcher?.disconnect(), [watcher]);
  // The list last kept at its end, and whether a message that came in is being scrolled to
  // smoothly (the end is then left to that scrolling).
  const keptList = useRef(messages);
  const gliding = useRef(false);

  useLayoutEffect(() => {
    now.current = { tops, messages, shown };
    const el = area.current;
    if (!el) return;
    const bubbles = el.querySelectorAll<HTMLElement>(':scope > [data-message]');
    let changed: Map<string, number> | null = null;
    let gap: number | null = null;
    for (const bubble of bubbles) {
      // An element that is not laid out keeps its guess.
      if (bubble.offsetHeight === 0) continue;
      gap ??= parseFloat(getComputedStyle(bubble).marginBottom) || 0;
      const id = bubble.dataset.message!;
      const height = bubble.offsetHeight + gap;
      if (sizes.get(id) !== height) (changed ??= new Map(sizes)).set(id, height);
    }
    if (changed) setSizes(changed);
    if (watcher) {
      const drawnNow = new Set<Element>(bubbles);
      for (const bubble of watched.current) if (!drawnNow.has(bubble)) watcher.unobserve(bubble);
      for (const bubble of drawnNow) if (!watched.current.has(bubble)) watcher.observe(bubble);
      watched.current = drawnNow;
    }

    if (messages !== keptList.current) {
      keptList.current = messages;
      gliding.current = true;
    }
    if (pinned && !gliding.current) el.scrollTop = el.scrollHeight;
    else if (anchor.current) {
      const { id, offset } = anchor.current;
      const bubble = [...bubbles].find((b) => b.dataset.message === id);
      if (bubble) {
        const moved = bubble.getBoundingClientRect().top - el.getBoundingClientRect().top - offset;
        if (Math.abs(moved) >= 1) el.scrollTop += moved;
      }
    }

    const wanted = focusWanted.current;
    if (wanted) {
      const bubble = [...bubbles].find((b) => b.dataset.message === wanted.id);
      const controls = bubble?.querySelectorAll<HTMLElement>('button');
      if (controls && controls.length > 0) {
        focusWanted.current = null;
        controls[wanted.last ? controls.length - 1 : 0].focus();
      }
    }
    // An opened tool call changes its message's height too.
  }, [area, tops, messages, shown, pinned, sizes, openCalls, watcher, resized]);

  // The list scrolls smoothly to a message that comes in.
  useEffect(() => {
    if (firstList.current === messages) return;
    const el = area.current;
    if (!el) return;
    el.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
    if (el.scrollHeight - el.scrollTop - el.clientHeight <= 2) gliding.current = false;
  }, [area, messages]);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    const follow = () => {
      const { tops } = now.current;
      const top = el.scrollTop;
      const next = rangeFor(tops, top, viewHeight(el));
      setView(viewHeight(el));
      setRange((was) => (was.start === next.start && was.end === next.end ? was : next));
      // Scrolled away from the end (by the user, a search, a control taking the focus), the
      // list follows the scrolling; back at the end, it is kept there again.
      const atEnd = el.scrollHeight - top - el.clientHeight <= 2;
      if (atEnd) gliding.current = false;
      setPinned(atEnd);
      const box = el.getBoundingClientRect();
      const first = [...el.querySelectorAll<HTMLElement>(':scope > [data-message]')].find(
        (b) => b.getBoundingClientRect().bottom > box.top,
      );
      anchor.current = first
        ? { id: first.dataset.message!, offset: first.getBoundingClientRect().top - box.top }
        : null;
    };
    const letGo = () => {
      setRange(now.current.shown);
      setPinned(false);
    };
    // Tab and Shift+Tab go on to the next message with controls even when it is not drawn
    // yet: from the last or first control drawn, and back into the list from the composer.
    const stack = el.parentElement ?? el;
    const onStackKey = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      const { messages, shown, tops } = now.current;
      const back = e.shiftKey;
      const controls = [...el.querySelectorAll(':scope > [data-message] button')];
      const at = controls.indexOf(document.activeElement!);
      let i: number;
      if (at === (back ? 0 : controls.length - 1) && at >= 0) i = back ? shown.start - 1 : shown.end;
      else if (back && el.nextElementSibling?.querySelector(':enabled') === document.activeElement)
        i = messages.length - 1;
      else return;
      while (i >= 0 && i < messages.length && !hasControls(messages[i])) i += back ? -1 : 1;
      if (i < 0 || i >= messages.length || (i >= shown.start && i < shown.end)) return;
      e.preventDefault();
      focusWanted.current = { id: messages[i].id, last: back };
      letGo();
      const height = viewHeight(el);
      setRange(rangeFor(tops, tops[i] - height / 2, height));
    };
    el.addEventListener('scroll', follow, { passive: true });
    stack.addEventListener('keydown', onStackKey);
    window.addEventListener('resize', follow);
    return () => {
      el.removeEventListener('scroll', follow);
      stack.removeEventListener('keydown', onStackKey);
      window.removeEventListener('resize', follow);
    };
  }, [area]);

  const above = tops[shown.start];
  const below = total - tops[shown.end];
  return (
    <>
      {above > 0 && <div aria-hidden="true" style={{ height: above }} />}
      {messages.slice(shown.start, shown.end).map((message) => (
        <MessageBubble
          key={message.id}
          message={message}
          slideIn={!stored.has(message.id) && !drawn.has(message.id)}
          drawn={drawn}
          openCalls={openCalls}
          onToggleCall={onToggleCall}
        />
      ))}
      {below > 0 && <div aria-hidden="true" style={{ height: below }} />}
    </>
  );
});

const MessageBubble = memo(function MessageBubble({
  message,
  slideIn,
  drawn,
  openCalls,
  onToggleCall,
}: {
  message: DisplayMessage;
  slideIn: boolean;
  drawn: Set<string>;
  openCalls: ReadonlySet<string>;
  onToggleCall: (id: string) => void;
}) {
  // Decided once, when the bubble is first drawn: scrolled away and back it does not slide again.
  const [slides] = useState(slideIn);
  useEffect(() => {
    drawn.add(message.id);
  }, [drawn, message.id]);
  return (
    <div
      data-role={message.role}
      data-message={message.id}
      className={`chat-bubble chat-bubble-${message.role}${slides ? ' chat-bubble-new' : ''}`}
    >
      {message.toolCalls?.map((call) => (
        <ToolCallView key={call.id} call={call} open={openCalls.has(call.id)} onToggle={() => onToggleCall(call.id)} />
      ))}
      <MessageContent content={message.content} />
      <div className="chat-time">{timeOfDay(message.timestamp)}</div>
    </div>
  );
});
