import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type RefCallback,
} from 'react';
import './ui.css';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastEntry {
  id: string;
  type: ToastType;
  message: string;
  duration: number;
}

export const DEFAULT_TOAST_DURATION = 5000;

export interface ToastApi {
  showToast: (type: ToastType, message: string, duration?: number) => void;
  success: (message: string, duration?: number) => void;
  error: (message: string, duration?: number) => void;
  warning: (message: string, duration?: number) => void;
  info: (message: string, duration?: number) => void;
}

// Each type's symbol; its badge's colours are the stylesheet's, by the notification's type.
const TOAST_SYMBOLS: Record<ToastType, string> = { success: '✓', error: '✕', warning: '⚠', info: 'ℹ' };

const ToastContext = createContext<ToastApi | null>(null);

/** Where the notifications go to leave a bar free: above it, or beside it on its left. */
export type Clearance = 'above' | 'beside';
interface Bar {
  element: HTMLElement;
  clearance: Clearance;
}

/** Registers a bar the notifications must leave free; answers how to let it go again. */
type KeepClear = (bar: Bar) => () => void;
const KeepClearContext = createContext<KeepClear | null>(null);

const STACK_EDGE = 20;
const STACK_GAP = 12;

/** The stack's distances from the window's bottom and right edges that leave every bar free. */
function stackPlace(bars: readonly Bar[]): { bottom: number; right: number } {
  const place = { bottom: STACK_EDGE, right: STACK_EDGE };
  for (const { element, clearance } of bars) {
    const box = element.getBoundingClientRect();
    if (box.height === 0 || box.top >= window.innerHeight) continue;
    if (clearance === 'above') {
      place.bottom = Math.max(place.bottom, window.innerHeight - box.top + STACK_GAP);
    } else {
      place.right = Math.max(place.right, window.innerWidth - box.left + STACK_GAP);
      place.bottom = Math.max(place.bottom, window.innerHeight - box.bottom);
    }
  }
  return place;
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<ToastEntry[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const [bars, setBars] = useState<Bar[]>([]);
  const [place, setPlace] = useState({ bottom: STACK_EDGE, right: STACK_EDGE });

  const removeToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const showToast = useCallback(
    (type: ToastType, message: string, duration: number = DEFAULT_TOAST_DURATION) => {
      const id = `toast-${Date.now()}-${Math.random()}`;
      setToasts((list) => [...list, { id, type, message, duration }]);
      if (duration > 0)
        timers.current.set(
          id,
          setTimeout(() => removeToast(id), duration),
        );
    },
    [removeToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending.values()) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const keepClear = useCallback<KeepClear>((bar) => {
    setBars((list) => [...list, bar]);
    return () => setBars((list) => list.filter((b) => b !== bar));
  }, []);

  // While notifications show, the stack follows the bars it must leave free: they move with
  // scrolling (a sticky bar), grow (the composer) and go with their view.
  const showing = toasts.length > 0;
  useLayoutEffect(() => {
    if (!showing) return;
    const follow = () =>
      setPlace((was) => {
        const next = stackPlace(bars);
        return next.bottom === was.bottom && next.right === was.right ? was : next;
      });
    follow();
    window.addEventListener('resize', follow);
    document.addEventListener('scroll', follow, true);
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    bars.forEach((bar) => resized?.observe(bar.element));
    return () => {
      window.removeEventListener('resize', follow);
      document.removeEventListener('scroll', follow, true);
      resized?.disconnect();
    };
  }, [showing, bars]);

  const api = useMemo<ToastApi>(
    () => ({
      showToast,
      success: (message, duration) => showToast('success', message, duration),
      error: (message, duration) => showToast('error', message, duration),
      warning: (message, duration) => showToast('warning', message, duration),
      info: (message, duration) => showToast('info', message, duration),
    }),
    [showToast],
  );

  return (
    <ToastContext.Provider value={api}>
      <KeepClearContext.Provider value={keepClear}>{children}</KeepClearContext.Provider>
      <div
        aria-live="polite"
        data-testid="toast-stack"
        className="toast-stack"
        style={{ right: place.right, bottom: place.bottom }}
      >
        {toasts.map((toast) => (
          <div
            key={toast.id}
            role={toast.type === 'error' ? 'alert' : 'status'}
            data-toast-type={toast.type}
            className="toast"
          >
            <span aria-hidden="true" className="toast-symbol">
              {TOAST_SYMBOLS[toast.type]}
            </span>
            <span className="toast-message">{toast.message}</span>
            <button
              type="button"
              aria-label="Close notification"
              onClick={() => removeToast(toast.id)}
              className="toast-close"
            >
              ×
            </button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}

/**
 * A ref for a bar at the bottom of a view (the composer, a save button): while it is on the
 * screen, notifications stand above it, or beside it on its left, rather than over it.
 */
export function useKeepToastsClear<T extends HTMLElement>(clearance: Clearance = 'above'): RefCallback<T> {
  const keepClear = useContext(KeepClearContext);
  return useCallback(
    (element: T | null) => (element && keepClear ? keepClear({ element, clearance }) : undefined),
    [keepClear, clearance],
  );
}

export function useToast(): ToastApi {
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToast must be used within ToastProvider');
  return value;
}
