import { useLayoutEffect, useRef, type RefObject } from 'react';
import { useKeepToastsOffLayer } from './toast';

// A modal layer holds the keyboard while it is open: it takes the focus, Tab and Shift+Tab go
// round its own controls, a focus that lands anywhere else is brought back, Escape cancels it
// where it can be cancelled, and the control that had the focus before gets it back when the
// layer closes. The focus is one per document, so the open layers are kept here, newest last;
// only the newest holds the keyboard (a question asked from inside a dialog is above it).

interface Layer {
  element: HTMLElement;
  cancel: RefObject<(() => void) | undefined>;
}

const layers: Layer[] = [];

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** Whether a modal layer is open: while one is, no key press is the page's behind it. */
export function modalOpen(): boolean {
  return layers.length > 0;
}

/** The controls of `layer` that Tab reaches, in document order. */
function focusables(layer: HTMLElement): HTMLElement[] {
  // Where the page is not laid out (no boxes at all), every control counts as shown.
  const laidOut = layer.getClientRects().length > 0;
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => !element.closest('[hidden], [inert]') && (!laidOut || element.getClientRects().length > 0),
  );
}

/** Puts the focus into `layer`: on its control marked `data-autofocus`, else its first one, else itself. */
function enter(layer: HTMLElement) {
  const target = layer.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(layer)[0] ?? layer;
  if (target === layer && !layer.hasAttribute('tabindex')) layer.tabIndex = -1;
  target.focus({ preventScroll: target === layer });
}

function onKeyDown(event: KeyboardEvent) {
  const top = layers.at(-1);
  if (!top) return;
  if (event.key === 'Escape') {
    const cancel = top.cancel.current;
    if (!cancel) return;
    event.preventDefault();
    event.stopPropagation();
    cancel();
    return;
  }
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return;
  const list = focusables(top.element);
  const at = list.indexOf(document.activeElement as HTMLElement);
  const leaving = event.shiftKey ? at <= 0 : at === -1 || at === list.length - 1;
  if (!leaving) return;
  event.preventDefault();
  if (list.length === 0) enter(top.element);
  else (event.shiftKey ? list[list.length - 1] : list[0]).focus();
}

function onFocusIn(event: FocusEvent) {
  const top = layers.at(-1);
  if (top && !top.element.contains(event.target as Node)) enter(top.element);
}

/**
 * Makes the element the returned ref is put on a modal layer while the component is mounted.
 * `onCancel`, when given, is what Escape does (a layer without it ignores Escape).
 */
export function useModal<T extends HTMLElement>(onCancel?: () => void): RefObject<T | null> {
  const ref = useRef<T>(null);
  // Notifications shown while the layer is open stand where they cover none of its controls.
  const keepToastsOff = useKeepToastsOffLayer();
  useLayoutEffect(() => (ref.current ? keepToastsOff(ref.current) : undefined), [keepToastsOff]);
  const cancel = useRef<(() => void) | undefined>(onCancel);
  useLayoutEffect(() => {
    cancel.current = onCancel;
  });

  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const layer: Layer = { element, cancel };
    if (layers.length === 0) {
      document.addEventListener('keydown', onKeyDown, true);
      document.addEventListener('focusin', onFocusIn, true);
    }
    layers.push(layer);
    // Before the browser paints, so that keys typed right after the layer opens land in it.
    if (!element.contains(document.activeElement)) enter(element);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (layers.length === 0) {
        document.removeEventListener('keydown', onKeyDown, true);
        document.removeEventListener('focusin', onFocusIn, true);
      }
      const top = layers.at(-1);
      if (before?.isConnected && (!top || top.element.contains(before))) before.focus({ preventScroll: true });
      else if (top && !top.element.contains(document.activeElement)) enter(top.element);
    };
  }, []);

  return ref;
}
