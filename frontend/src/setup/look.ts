import type { CSSProperties } from 'react';

// The cream cards of the last step (the summary and the wallet box) and their small labels.
export const SUMMARY_CARD: CSSProperties = {
  background: 'var(--cream)',
  border: 'var(--border)',
  borderRadius: 16,
  padding: 28,
  marginBottom: 24,
  textAlign: 'left',
};
export const SUMMARY_LABEL: CSSProperties = {
  fontSize: 12,
  fontWeight: 600,
  color: 'var(--gray-600)',
  marginBottom: 4,
};
