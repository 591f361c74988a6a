import { useEffect, useLayoutEffect, useRef } from 'react';
import { modalOpen } from './useModal';

export interface ShortcutSpec {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  handler: () => void;
  description: string;
}

/** On the Mac the command modifier is the Command (Meta) key, elsewhere Control. */
export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').includes('Mac');
}

/** The first entry the key press matches, if any. Modifiers an entry does not ask for are not looked at. */
export function findShortcut(
  shortcuts: readonly ShortcutSpec[],
  event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'altKey'>,
  mac: boolean,
): ShortcutSpec | undefined {
  const commandDown = mac ? event.metaKey : event.ctrlKey;
  const pressed = event.key.toLowerCase();
  return shortcuts.find(
    (s) =>
      (s.ctrl || s.shift || s.alt) &&
      s.key.toLowerCase() === pressed &&
      (!s.ctrl || commandDown) &&
      (!s.shift || event.shiftKey) &&
      (!s.alt || event.altKey),
  );
}

export function useKeyboardShortcuts(shortcuts: readonly ShortcutSpec[]): void {
  // The listener is installed once and always reads the latest list.
  const latest = useRef(shortcuts);
  useLayoutEffect(() => {
    latest.current = shortcuts;
  });

  useEffect(() => {
    const mac = isMacPlatform();
    const onKeyDown = (event: KeyboardEvent) => {
      // A dialog holds the keyboard: the view behind it takes no key.
      if (modalOpen()) return;
      const match = findShortcut(latest.current, event, mac);
      if (!match) return;
      event.preventDefault();
      match.handler();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);
}
