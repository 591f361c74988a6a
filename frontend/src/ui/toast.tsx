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

/**
 * Where the notifications go to leave a bar free: above it, or beside it on its left; for a
 * modal layer (a full-window shade), wherever its content leaves room.
 */
export type Clearance = 'above' | 'beside' | 'around';
interface Bar {
  element: HTMLElement;
  clearance: Clearance;
}

/** Registers a bar the notifications must leave free; answers how to let it go again. */
type KeepClear = (bar: Bar) => () => void;
const KeepClearContext = createContext<KeepClear | null>(null);

const STACK_EDGE = 20;
const STACK_GAP = 12;
const TOAST_WIDTH = 450;
// The narrowest a notification is made to fit beside a dialog.
const NARROWEST_TOAST = 200;

interface Place {
  bottom: number;
  right: number;
  /** The widest a notification may be here, or none for its own width. */
  width?: number;
}

/** The box that the content drawn on a modal layer's shade takes. */
function contentBox(layer: HTMLElement): DOMRect | null {
  const boxes = [...layer.children].map((child) => child.getBoundingClientRect()).filter((b) => b.height > 0);
  if (boxes.length === 0) return null;
  const left = Math.min(...boxes.map((b) => b.left));
  const top = Math.min(...boxes.map((b) => b.top));
  return new DOMRect(
    left,
    top,
    Math.max(...boxes.map((b) => b.right)) - left,
    Math.max(...boxes.map((b) => b.bottom)) - top,
  );
}

/**
 * Moves the stack off a dialog's box: to its right, or its left, when a notification fits
 * there, else below it, or above it, as far as the stack's height allows.
 */
function placeAround(place: Place, box: DOMRect, stackHeight: number): Place {
  const { innerWidth: width, innerHeight: height } = window;
  const right = width - box.right - STACK_GAP - place.right;
  if (right >= NARROWEST_TOAST) return { ...place, width: Math.min(place.width ?? TOAST_WIDTH, right) };
  const left = box.left - STACK_GAP - STACK_EDGE;
  if (left >= NARROWEST_TOAST)
    return { ...place, right: width - box.left + STACK_GAP, width: Math.min(place.width ?? TOAST_WIDTH, left) };
  if (height - place.bottom - stackHeight >= box.bottom + STACK_GAP) return place;
  return { ...place, bottom: Math.max(place.bottom, height - box.top + STACK_GAP) };
}

/** The stack's distances from the window's bottom and right edges that leave every bar free. */
function stackPlace(bars: readonly Bar[], stackHeight: number): Place {
  let place: Place = { bottom: STACK_EDGE, right: STACK_EDGE };
  for (const { element, clearance } of bars) {
    if (clearance === 'around') {
      const box = contentBox(element);
      if (box) place = placeAround(place, box, stackHeight);
      continue;
    }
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

// A notification takes itself away after its duration (0: only by its close button). The timer
// is the notification's own, so none outlives the notification or its provider.
function Toast({ toast, onClose }: { toast: ToastEntry; onClose: (id: string) => void }) {
  const { id, duration } = toast;
  useEffect(() => {
    if (duration <= 0) return;
    const timer = setTimeout(() => onClose(id), duration);
    return () => clearTimeout(timer);
  }, [id, duration, onClose]);
  return (
    <div role={toast.type === 'error' ? 'alert' : 'status'} data-toast-type={toast.type} className="toast">
      <span aria-hidden="true" className="toast-symbol">
        {TOAST_SYMBOLS[toast.type]}
      </span>
      <span className="toast-message">{toast.message}</span>
      <button type="button" aria-label="Close notification" onClick={() => onClose(id)} className="toast-close">
        ×
      </button>
    </div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<ToastEntry[]>([]);
  const [bars, setBars] = useState<Bar[]>([]);
  const [place, setPlace] = useState<Place>({ bottom: STACK_EDGE, right: STACK_EDGE });
  const stack = useRef<HTMLDivElement>(null);

  const removeToast = useCallback((id: string) => {
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const showToast = useCallback((type: ToastType, message: string, duration: number = DEFAULT_TOAST_DURATION) => {
    const id = `toast-${Date.now()}-${Math.random()}`;
    setToasts((list) => [...list, { id, type, message, duration }]);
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
        const next = stackPlace(bars, stack.current?.getBoundingClientRect().height ?? 0);
        return next.bottom === was.bottom && next.right === was.right && next.width === was.width ? was : next;
      });
    follow();
    window.addEventListener('resize', follow);
    document.addEventListener('scroll', follow, true);
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    bars.forEach((bar) => resized?.observe(bar.element));
    if (stack.current) resized?.observe(stack.current);
    return () => {
      window.removeEventListener('resize', follow);
      document.removeEventListener('scroll', follow, true);
      resized?.disconnect();
    };
  }, [showing, bars, toasts.length]);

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
        ref={stack}
        aria-live="polite"
        data-testid="toast-stack"
        className="toast-stack"
        style={{
          right: place.right,
          bottom: place.bottom,
          ...(place.width !== undefined && { '--toast-width': `${place.width}px` }),
        }}
      >
        {toasts.map((toast) => (
          <Toast key={toast.id} toast={toast} onClose={removeToast} />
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

/**
 * Keeps the notifications off a modal layer's content while it is open: answers how to let it
 * go again. Outside a notification provider it does nothing.
 */
export function useKeepToastsOffLayer(): (layer: HTMLElement) => () => void {
  const keepClear = useContext(KeepClearContext);
  return useCallback(
    (element: HTMLElement) => (keepClear ? keepClear({ element, clearance: 'around' }) : () => undefined),
    [keepClear],
  );
}

export function useToast(): ToastApi {
  const value = useContext(ToastContext);
  if (!value) throw new Error('useToast must be used within ToastProvider');
  return value;
}
