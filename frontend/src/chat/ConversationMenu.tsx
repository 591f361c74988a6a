import { useEffect, useRef, type KeyboardEvent } from 'react';

export interface Menu {
  id: string;
  title: string;
  x: number;
  y: number;
  /** The entry the menu is for, which has the focus again once the menu is done. */
  entry: HTMLElement;
}

/**
 * A conversation's menu (rename, delete) at `menu`'s place. The arrow keys move between its
 * items; Escape and Tab close it with the focus back on the entry (`onDone`); a press anywhere
 * else closes it (`onDismiss`).
 */
export function ConversationMenu({
  menu,
  onRename,
  onDelete,
  onDone,
  onDismiss,
}: {
  menu: Menu;
  onRename: () => void;
  onDelete: () => void;
  onDone: () => void;
  onDismiss: () => void;
}) {
  const layer = useRef<HTMLDivElement>(null);

  // A press anywhere else closes the menu, as the toolkit's menus close. Not the click that
  // follows: the press that opened the menu may end in one (a right button released as a
  // click, as input tools send it), and it must not close the menu it just opened.
  useEffect(() => {
    const press = (event: MouseEvent) => {
      if (!layer.current?.contains(event.target as Node)) onDismiss();
    };
    document.addEventListener('mousedown', press);
    return () => document.removeEventListener('mousedown', press);
  }, [menu, onDismiss]);

  // The focus goes into the menu, so that its items are one key away.
  useEffect(() => {
    layer.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
  }, [menu]);

  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    const items = [...event.currentTarget.querySelectorAll<HTMLElement>('[role=menuitem]')];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    if (step) {
      event.preventDefault();
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Escape' || event.key === 'Tab') {
      event.preventDefault();
      onDone();
    }
  };

  return (
    <div
      ref={layer}
      role="menu"
      aria-label={`Conversation ${menu.title}`}
      onKeyDown={keys}
      className="chat-menu"
      style={{ left: menu.x, top: menu.y }}
    >
      <button type="button" role="menuitem" className="chat-menu-item" onClick={onRename}>
        ✏️ Rename
      </button>
      <button type="button" role="menuitem" className="chat-menu-item chat-menu-danger" onClick={onDelete}>
        🗑️ Delete
      </button>
    </div>
  );
}
