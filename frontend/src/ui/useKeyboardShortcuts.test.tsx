import { fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { findShortcut, useKeyboardShortcuts, type ShortcutSpec } from './useKeyboardShortcuts';

afterEach(() => vi.unstubAllGlobals());

type Press = { key: string; metaKey?: boolean; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean };
const press = (p: Press) => ({ metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...p });

const BOLD: ShortcutSpec = { key: 'b', ctrl: true, handler: () => {}, description: 'bold' };

describe('shortcut matching', () => {
  it.each<[string, boolean, Press, boolean]>([
    ['Command+B on the Mac', true, { key: 'b', metaKey: true }, true],
    ['Command+Shift+B on the Mac', true, { key: 'B', metaKey: true, shiftKey: true }, true],
    ['Control+B on the Mac', true, { key: 'b', ctrlKey: true }, false],
    ['Control+B elsewhere', false, { key: 'b', ctrlKey: true }, true],
    ['Control+Shift+B elsewhere', false, { key: 'B', ctrlKey: true, shiftKey: true }, true],
    ['Meta+B elsewhere', false, { key: 'b', metaKey: true }, false],
    ['B alone on the Mac', true, { key: 'b' }, false],
    ['B alone elsewhere', false, { key: 'b' }, false],
    ['Command+K on the Mac', true, { key: 'k', metaKey: true }, false],
  ])('%s', (_name, mac, event, fires) => {
    expect(findShortcut([BOLD], press(event), mac) === BOLD).toBe(fires);
  });

  it('never fires an entry that asks for no modifier', () => {
    const bare: ShortcutSpec = { key: 'b', handler: () => {}, description: 'bare' };
    expect(findShortcut([bare], press({ key: 'b', ctrlKey: true }), false)).toBeUndefined();
  });

  it('takes the first matching entry in list order', () => {
    const first: ShortcutSpec = { key: 'n', shift: true, handler: () => {}, description: 'first' };
    const second: ShortcutSpec = { key: 'n', ctrl: true, shift: true, handler: () => {}, description: 'second' };
    expect(findShortcut([first, second], press({ key: 'N', ctrlKey: true, shiftKey: true }), false)).toBe(first);
  });
});

function Shortcuts({ list }: { list: ShortcutSpec[] }) {
  useKeyboardShortcuts(list);
  return null;
}

describe('useKeyboardShortcuts', () => {
  it.each([
    ['MacIntel', { metaKey: true }],
    ['Linux x86_64', { ctrlKey: true }],
  ])('on %s runs the handler, cancels the default and stops listening when unmounted', (platform, modifier) => {
    vi.stubGlobal('navigator', { ...navigator, platform });
    const handler = vi.fn();
    const other = vi.fn();
    const { unmount } = render(
      <Shortcuts
        list={[
          { key: 'b', ctrl: true, handler, description: 'toggle sidebar' },
          { key: 'b', ctrl: true, handler: other, description: 'never reached' },
        ]}
      />,
    );
    const event = new KeyboardEvent('keydown', { key: 'b', cancelable: true, ...modifier });
    window.dispatchEvent(event);
    expect(handler).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);

    fireEvent.keyDown(window, { key: 'b' });
    expect(handler).toHaveBeenCalledTimes(1);

    unmount();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ...modifier }));
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
