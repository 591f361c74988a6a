// Pieces of the look that more than one view wears: status dots, and the palette-drawn cards,
// buttons and dialogs of the catalogue views (marketplace and recipes).
import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from 'react';
import { Overlay } from './ViewFrame';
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
  return (
    <div className="lift-card" style={style}>
      {children}
    </div>
  );
}

/** A button drawn in the palette: `primary` filled with the accent, else transparent. */
export function ViewButton({
  primary = false,
  className,
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { primary?: boolean }) {
  const look = primary ? 'view-button view-button-primary' : 'view-button';
  return <button type="button" {...rest} className={className ? `${look} ${className}` : look} />;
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
  return (
    <Overlay shade={0.5} onClose={() => closable && onClose()}>
      <div role="dialog" aria-modal="true" aria-label={name} className="catalogue-dialog" style={{ maxWidth }}>
        <div className="catalogue-head">
          <span className="catalogue-icon">{icon}</span>
          <div className="catalogue-about">
            <h2 className="catalogue-name" style={{ fontSize: nameSize }}>
              {name}
            </h2>
            <p className="catalogue-description" style={{ fontSize: descriptionSize }}>
              {description}
            </p>
          </div>
          {closable && (
            <button type="button" aria-label="Close dialog" onClick={onClose} className="view-button catalogue-close">
              ✕
            </button>
          )}
        </div>
        <div className="catalogue-body">{children}</div>
        {footer && <div className="catalogue-foot">{footer}</div>}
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
