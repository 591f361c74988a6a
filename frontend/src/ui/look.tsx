// Pieces of the look that more than one view wears: status dots, and the palette-drawn cards,
// buttons and dialogs of the catalogue views (marketplace and recipes).
import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from 'react';
import type { Palette } from '../state/theme';
import { useTheme } from '../state/theme';
import { HoverBox, Overlay } from './ViewFrame';
import './ui.css';

/** The class of a small status dot (see ui.css); its fill, the state's, is the caller's. */
export const DOT_CLASS = 'dot';

/**
 * A small status dot as a style object, the same look as `DOT_CLASS`. Its dark ring keeps it
 * visible on the light backgrounds, where the pale accents alone would not stand out; on the
 * dark ones the fill does.
 */
export const DOT: CSSProperties = {
  width: 8,
  height: 8,
  flexShrink: 0,
  borderRadius: '50%',
  boxShadow: '0 0 0 1.5px var(--on-accent)',
};

/** A card that rises 4 px under the pointer. */
export function LiftCard({ style, children }: { style?: CSSProperties; children: ReactNode }) {
  const { colors } = useTheme();
  return (
    <HoverBox
      style={{
        position: 'relative',
        display: 'flex',
        flexDirection: 'column',
        background: colors.bgCard,
        border: `2px solid ${colors.border}`,
        borderRadius: 'var(--radius-card)',
        padding: 24,
        boxShadow: `4px 4px 0 ${colors.shadow}`,
        color: colors.text,
        transition: 'transform 0.15s ease',
        ...style,
      }}
      hover={{ transform: 'translateY(-4px)' }}
    >
      {children}
    </HoverBox>
  );
}

export function buttonStyle(colors: Palette, primary: boolean): CSSProperties {
  return {
    padding: '10px 20px',
    border: `2px solid ${colors.border}`,
    borderRadius: 'var(--radius-card)',
    background: primary ? colors.accent : 'transparent',
    boxShadow: primary ? `2px 2px 0 ${colors.shadow}` : 'none',
    color: primary ? 'var(--on-accent)' : colors.text,
    fontFamily: 'var(--font-body)',
    fontSize: 14,
    fontWeight: primary ? 700 : 600,
    cursor: 'pointer',
  };
}

/** A button drawn in the palette: `primary` filled with the accent, else transparent. */
export function ViewButton({
  primary = false,
  style,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { primary?: boolean }) {
  const { colors } = useTheme();
  return <button type="button" {...rest} style={{ ...buttonStyle(colors, primary), ...style }} />;
}

/** A centred dialog with a header (icon, name, description, close button), a scrolling body and a footer. */
export function CatalogueDialog({
  item: { icon, name, description },
  nameSize,
  descriptionSize,
  maxWidth,
  onClose,
  closable = true,
  footer,
  children,
}: {
  item: { icon: string; name: string; description: string };
  nameSize: number;
  descriptionSize: number;
  maxWidth: number;
  onClose: () => void;
  closable?: boolean;
  footer?: ReactNode;
  children: ReactNode;
}) {
  const { colors } = useTheme();
  const rule = `2px solid ${colors.border}`;
  return (
    <Overlay shade={0.5} onClose={() => closable && onClose()}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={name}
        style={{
          zIndex: 1001,
          width: '90%',
          maxWidth,
          maxHeight: '80vh',
          display: 'flex',
          flexDirection: 'column',
          background: colors.bgCard,
          color: colors.text,
          border: rule,
          borderRadius: 'var(--radius-card)',
          boxShadow: `8px 8px 0 ${colors.shadow}`,
        }}
      >
        <div style={{ display: 'flex', gap: 16, alignItems: 'flex-start', padding: 24, borderBottom: rule }}>
          <span style={{ fontSize: 32 }}>{icon}</span>
          <div style={{ flex: 1 }}>
            <h2 style={{ fontSize: nameSize, marginBottom: 4 }}>{name}</h2>
            <p style={{ fontSize: descriptionSize, color: colors.textSecondary }}>{description}</p>
          </div>
          {closable && (
            <button
              type="button"
              aria-label="Close dialog"
              onClick={onClose}
              style={{ ...buttonStyle(colors, false), width: 40, height: 40, padding: 0, borderRadius: '50%' }}
            >
              ✕
            </button>
          )}
        </div>
        <div style={{ flex: 1, overflowY: 'auto', padding: 24 }}>{children}</div>
        {footer && (
          <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 12, padding: '16px 24px', borderTop: rule }}>
            {footer}
          </div>
        )}
      </div>
    </Overlay>
  );
}

/** Cards in as many columns of at least `min` px as fit. */
export const grid = (min: number, gap: number): CSSProperties => ({
  display: 'grid',
  gridTemplateColumns: `repeat(auto-fill, minmax(${min}px, 1fr))`,
  gap,
});
