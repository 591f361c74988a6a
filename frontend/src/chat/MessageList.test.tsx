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

// jsdom lays nothing out: each message here is 100px high with no gap, and the message area
// shows 500px of them, scrolled as the page sets it, no further than its end.
const MESSAGE_PX = 100;
const VIEW_PX = 500;
const area = () => screen.getByTestId('message-area');
const isMessage = (el: Element) => el instanceof HTMLElement && el.dataset.message !== undefined;
const heightOf = (el: Element) => (isMessage(el) ? MESSAGE_PX : parseFloat((el as HTMLElement).style.height) || 0);
const topOf = (el: Element) => {
  let top = 0;
  for (let sibling = el.previousElementSibling; sibling; sibling = sibling.previousElementSibling)
    top += heightOf(sibling);
  return top;
};
const scrolled = new WeakMap<Element, number>();
const layout: Array<[object, string, PropertyDescriptor]> = [
  [
    HTMLElement.prototype,
    'offsetHeight',
    {
      get(this: HTMLElement) {
        return isMessage(this) ? MESSAGE_PX : 0;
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
        const box = this.parentElement;
        if (!isMessage(this) || !box) return DOMRect.fromRect({ x: 0, y: 0, width: 800, height: VIEW_PX });
        return DOMRect.fromRect({ x: 0, y: topOf(this) - box.scrollTop, width: 400, height: MESSAGE_PX });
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
    const firstDrawn = () => Number(drawnMessages()[0].dataset.message!.slice(1));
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
    expect(area()).not.toContainElement(document.activeElement as HTMLElement);
  });
});
