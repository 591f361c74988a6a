import type { CSSProperties } from 'react';

export const LABEL_STYLE: CSSProperties = {
  display: 'block',
  fontSize: 13,
  fontWeight: 600,
  color: 'var(--text-secondary)',
  marginBottom: 6,
};

export const TITLE_STYLE: CSSProperties = { fontSize: 20, marginBottom: 16 };
