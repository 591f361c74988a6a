import type { CSSProperties, ReactNode } from 'react';

// The look the wizard's steps share.

export const PAGE_PADDING = 24;
export const CARD_PADDING = 32;

export const HEADING: CSSProperties = {
  fontFamily: 'var(--font-display)',
  fontWeight: 700,
  fontSize: 32,
  marginBottom: 12,
};
export const LEAD: CSSProperties = { fontSize: 16, color: 'var(--gray-700)', lineHeight: 1.6, marginBottom: 24 };
export const LABEL: CSSProperties = { display: 'block', fontSize: 14, fontWeight: 600, marginBottom: 8 };
export const WIDE_BUTTON: CSSProperties = { width: '100%', fontSize: 16, padding: '14px 24px' };

export function dimmed(disabled: boolean): CSSProperties {
  return disabled ? { opacity: 0.5, cursor: 'not-allowed' } : {};
}

// A step's main button, with what goes below it, on a strip of the card's own colour across
// the card's foot. On a step taller than the window the strip stays at the window's bottom
// edge, so the button is always in reach; at the step's end it rests in its place.
const STEP_ACTIONS: CSSProperties = {
  position: 'sticky',
  bottom: -PAGE_PADDING,
  zIndex: 1,
  background: 'var(--bg-secondary)',
  margin: `-12px -${CARD_PADDING}px -${CARD_PADDING}px`,
  padding: `12px ${CARD_PADDING}px ${CARD_PADDING}px`,
  borderRadius: '0 0 10px 10px',
};
// The strip's height, kept clear when a field is scrolled into view by the keyboard.
export const STEP_ACTIONS_BAND = 12 + 60 + CARD_PADDING + 32;

export function StepActions({ children }: { children: ReactNode }) {
  return <div style={STEP_ACTIONS}>{children}</div>;
}

// The cream cards of the last step (the summary and the wallet box) and their small labels.
export const SUMMARY_CARD: CSSProperties = {
  background: 'var(--bg)',
  border: 'var(--border)',
  borderRadius: 16,
  padding: 28,
  marginBottom: 24,
  textAlign: 'left',
};
export const SUMMARY_LABEL: CSSProperties = {
  fontSize: 12,
  fontWeight: 600,
  color: 'var(--text-secondary)',
  marginBottom: 4,
};
