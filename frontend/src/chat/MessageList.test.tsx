import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, held } from '../test/backend';
import { renderAt } from '../test/render';
import type { ChatMessageRecord } from '../api/records';
import { ChatPanel } from './ChatPanel';

vi.mock('../api/invokeCommand', async (original) => ({ ...(await original<object>()), invokeCommand: vi.fn() }));

// Counts how often a message's content is drawn, to tell whether the list is drawn again.
const drawings = vi.hoisted(() => ({ count: 0 }));
vi.mock('./MessageContent', async (original) => {
  const real = await original<typeof import('./MessageContent')>();
  return {
    ...real,
    MessageContent: (props: { content: string }) => {
      drawings.count++;
      return <real.MessageContent {...props} />;
    },
  };
});

const user = userEvent.setup({ delay: null });

// jsdom lays nothing out: each message here is 100px high with its gap, placed where the list
// moves it, and the message area shows 500px of them, scrolled as the page sets it, no further
// than its end.
const MESSAGE_PX = 100;
const VIEW_PX = 500;
const area = () => screen.getByTestId('message-area');
const isRow = (el: Element) => el instanceof HTMLElement && el.dataset.index !== undefined;
const heightOf = (el: Element) => parseFloat((el as HTMLElement).style.height) || 0;
const placeOf = (row: HTMLElement) => parseFloat(row.style.top) || 0;
const scrolled = new WeakMap<Element, number>();

// As a browser does, an element observed is reported with its size once it is laid out.
class LaidOut {
  private readonly watched = new Set<Element>();
  constructor(private readonly report: ResizeObserverCallback) {}
  observe(target: Element) {
    this.watched.add(target);
    queueMicrotask(() => {
      if (!this.watched.has(target)) return;
      const blockSize = isRow(target) ? MESSAGE_PX : target.clientHeight;
      const entry = { target, borderBoxSize: [{ blockSize, inlineSize: 400 }] } as unknown as ResizeObserverEntry;
      this.report([entry], this as unknown as ResizeObserver);
    });
  }
  unobserve(target: Element) {
    this.watched.delete(target);
  }
  disconnect() {
    this.watched.clear();
  }
}

const layout: Array<[object, string, PropertyDescriptor]> = [
  [window, 'ResizeObserver', { value: LaidOut }],
  [
    HTMLElement.prototype,
    'offsetHeight',
    {
      get(this: HTMLElement) {
        return isRow(this) ? MESSAGE_PX : 0;
      },
    },
  ],
  [
    Element.prototype,
    'clientHeight',
    {
      get(this: Element) {
        return this.getAttribute('data-testid') === 'message-area' ? VIEW_PX : 0;
      },
    },
  ],
  [
    Element.prototype,
    'scrollHeight',
    {
      get(this: Element) {
        return [...this.children].reduce((sum, child) => sum + heightOf(child), 0);
      },
    },
  ],
  [
    Element.prototype,
    'scrollTop',
    {
      get(this: Element) {
        return scrolled.get(this) ?? 0;
      },
      set(this: Element, top: number) {
        scrolled.set(this, Math.max(0, Math.min(top, this.scrollHeight - this.clientHeight)));
      },
    },
  ],
  [
    Element.prototype,
    'scrollTo',
    {
      value(this: Element, { top }: ScrollToOptions) {
        this.scrollTop = top ?? this.scrollTop;
        this.dispatchEvent(new Event('scroll'));
      },
    },
  ],
  [
    Element.prototype,
    'getBoundingClientRect',
    {
      value(this: Element) {
        const row = this.closest<HTMLElement>('[data-index]');
        if (!row) return DOMRect.fromRect({ x: 0, y: 0, width: 800, height: VIEW_PX });
        return DOMRect.fromRect({ x: 0, y: placeOf(row) - area().scrollTop, width: 400, height: MESSAGE_PX });
      },
    },
  ],
];
const saved = layout.map(([target, name]) => Object.getOwnPropertyDescriptor(target, name));
beforeEach(() => {
  for (const [target, name, descriptor] of layout)
    Object.defineProperty(target, name, { configurable: true, ...descriptor });
});
afterEach(() => {
  layout.forEach(([target, name], i) => {
    if (saved[i]) Object.defineProperty(target, name, saved[i]);
    else delete (target as Record<string, unknown>)[name];
  });
});

/** A conversation of `n` messages, "message 0" first; every 100th holds a code block. */
function conversation(n: number): ChatMessageRecord[] {
  return Array.from({ length: n }, (_, i) => ({
    id: `m${i}`,
    role: i % 2 === 0 ? 'user' : 'assistant',
    content: i % 100 === 0 ? `message ${i}\n\`\`\`js\nrun(${i});\n\`\`\`` : `message ${i}`,
    timestamp: 1_750_000_000 + i,
    model: null,
    tool_calls: null,
    attachments: null,
  }));
}

async function openLong(n: number, reply: unknown = 'Here you go.') {
  const calls = answerCommands({
    load_conversation_cmd: { id: 'long', title: 'T', created_at: 1, updated_at: 1, messages: conversation(n) },
    save_message_cmd: null,
    send_message: reply,
  });
  renderAt(<ChatPanel conversationId="long" />);
  await screen.findByText(`message ${n - 1}`);
  return calls;
}

// Waits for `n` animation frames, as the list's scroll commands settle frame by frame.
const frames = (n: number) =>
  act(
    () =>
      new Promise<void>((resolve) => {
        const step = () => (--n > 0 ? requestAnimationFrame(step) : resolve());
        requestAnimationFrame(step);
      }),
  );

const drawnMessages = () => [...area().querySelectorAll<HTMLElement>('[data-message]')];
const atEnd = () => area().scrollTop + VIEW_PX >= area().scrollHeight;

describe('a long conversation', () => {
  it('opens at its last message with only the messages near the view in the page', async () => {
    await openLong(2000);
    const drawn = drawnMessages();
    expect(drawn.length).toBeLessThan(30);
    expect(drawn.at(-1)).toHaveTextContent('message 1999');
    expect(atEnd()).toBe(true);
  });

  it('draws no message again for a key typed in the composer', async () => {
    await openLong(200);
    drawings.count = 0;
    await user.type(screen.getByPlaceholderText('Type a message...'), 'typing along');
    expect(drawings.count).toBe(0);
    expect(screen.getByPlaceholderText('Type a message...')).toHaveValue('typing along');
  });

  it('shows the messages of the part scrolled to, and none far from it', async () => {
    await openLong(2000);
    area().scrollTop = 1000 * MESSAGE_PX;
    fireEvent.scroll(area());
    await waitFor(() => expect(screen.queryByText('message 1999')).not.toBeInTheDocument());
    const boxes = drawnMessages().map((m) => m.getBoundingClientRect());
    expect(boxes.some((box) => box.top <= 0 && box.bottom > 0)).toBe(true);
    expect(boxes.some((box) => box.top < VIEW_PX && box.bottom >= VIEW_PX)).toBe(true);
    expect(drawnMessages().length).toBeLessThan(30);
  });

  it('keeps the message at the top of the view in place while the ones above it are drawn', async () => {
    await openLong(2000);
    // Of the messages drawn near the view (one with a code block further up is drawn too, for Tab).
    const firstDrawn = () =>
      Number(
        drawnMessages()
          .find((m) => m.getBoundingClientRect().top > -2 * VIEW_PX)!
          .dataset.message!.slice(1),
      );
    const drawnFrom = firstDrawn();
    const onTop = () => drawnMessages().find((m) => m.getBoundingClientRect().top === 0)?.dataset.message;
    // Up a few messages at a time, as the scroll events of a wheel come.
    for (let step = 0; step < 5; step++) {
      area().scrollTop -= 4 * MESSAGE_PX;
      const before = onTop();
      expect(before).toMatch(/^m19\d\d$/);
      fireEvent.scroll(area());
      await act(async () => {});
      expect(onTop()).toBe(before);
    }
    expect(firstDrawn()).toBeLessThan(drawnFrom);
  });

  it('keeps its end in view while a reply comes in, then shows the reply last', async () => {
    const reply = held('The answer.');
    await openLong(2000, reply.answer);
    await user.type(screen.getByPlaceholderText('Type a message...'), 'question{Enter}');
    expect(await screen.findByText('question')).toBeInTheDocument();
    expect(screen.getByText('message 1999')).toBeInTheDocument();
    await act(async () => reply.release());
    expect(await screen.findByText('The answer.')).toBeInTheDocument();
    expect(drawnMessages().at(-1)).toHaveTextContent('The answer.');
    expect(drawnMessages().at(-2)).toHaveTextContent('question');
    await waitFor(() => expect(atEnd()).toBe(true));
  });

  it('reaches every message with a code block from the keyboard, back to the first', async () => {
    await openLong(2000);
    screen.getByPlaceholderText('Type a message...').focus();
    const reached: string[] = [];
    for (let i = 0; i < 20; i++) {
      await user.tab({ shift: true });
      const focused = document.activeElement as HTMLElement;
      expect(focused).toHaveTextContent('Copy');
      reached.push(focused.closest<HTMLElement>('[data-message]')!.dataset.message!);
    }
    expect(reached).toEqual(Array.from({ length: 20 }, (_, i) => `m${(19 - i) * 100}`));
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(area());
    await user.tab({ shift: true });
    expect(area()).not.toContainElement(document.activeElement as HTMLElement);
  });

  it('reaches every message with a code block from its first on, then the composer', async () => {
    await openLong(2000);
    area().scrollTo({ top: 0 });
    await screen.findByText('message 1');
    area().focus();
    const reached: string[] = [];
    for (let i = 0; i < 20; i++) {
      await user.tab();
      const focused = document.activeElement as HTMLElement;
      expect(focused).toHaveTextContent('Copy');
      reached.push(focused.closest<HTMLElement>('[data-message]')!.dataset.message!);
    }
    expect(reached).toEqual(Array.from({ length: 20 }, (_, i) => `m${i * 100}`));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Type a message...'));
  });

  it('keeps the focused control in the page when the view is scrolled far from it', async () => {
    await openLong(2000);
    screen.getByPlaceholderText('Type a message...').focus();
    await user.tab({ shift: true });
    const copy = document.activeElement as HTMLElement;
    expect(copy.closest<HTMLElement>('[data-message]')!.dataset.message).toBe('m1900');
    area().scrollTo({ top: 0 });
    await screen.findByText('message 1');
    area().scrollTo({ top: area().scrollHeight });
    await screen.findByText('message 1999');
    expect(document.activeElement).toBe(copy);
    expect(area()).toContainElement(copy);
  });

  it('keeps the place being read while a reply is on its way', async () => {
    const reply = held('Yes, here.');
    await openLong(2000, reply.answer);
    await user.type(screen.getByPlaceholderText('Type a message...'), 'still there?{Enter}');
    await screen.findByText('still there?');
    await waitFor(() => expect(atEnd()).toBe(true));
    // The list's glide to the new message ends only a few frames after it lands, and a scroll
    // while it glides is taken for the glide's own; the reader scrolls once it has ended.
    await frames(4);
    area().scrollTo({ top: 1000 * MESSAGE_PX });
    const onTop = () =>
      drawnMessages().find((m) => m.getBoundingClientRect().top <= 0 && m.getBoundingClientRect().bottom > 0)?.dataset
        .message;
    await waitFor(() => expect(onTop()).toMatch(/^m\d+$/));
    const reading = onTop();
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    expect(onTop()).toBe(reading);
    expect(screen.getByLabelText('Sending')).toBeInTheDocument();
    await act(async () => reply.release());
    expect(await screen.findByText('Yes, here.')).toBeInTheDocument();
    await waitFor(() => expect(atEnd()).toBe(true));
  });
});
