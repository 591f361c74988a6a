import type { CSSProperties } from 'react';

/**
 * A small status dot. Its dark ring keeps it visible on the light backgrounds, where the pale
 * accents alone would not stand out; on the dark ones the fill does.
 */
export const DOT: CSSProperties = {
  width: 8,
  height: 8,
  flexShrink: 0,
  borderRadius: '50%',
  boxShadow: '0 0 0 1.5px var(--on-accent)',
};
