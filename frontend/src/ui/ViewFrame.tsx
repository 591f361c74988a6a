import type { CSSProperties, ReactNode } from 'react';
import { NavBar, type NavBarProps } from './NavBar';
import { useKeepToastsClear } from './toast';
import { useModal } from './useModal';
import './ui.css';

/**
 * A view's frame: the noise layer, the navigation bar and a scrolling pane below it with a
 * centred column. A `footer` (a view's save bar) stands in a strip along the bottom edge,
 * below the pane, so that nothing scrolls under it; notifications stand beside it.
 */
export function ViewFrame({
  nav,
  padding = 32,
  maxWidth = 1400,
  footer,
  children,
}: {
  nav?: NavBarProps;
  padding?: number;
  maxWidth?: number;
  footer?: ReactNode;
  children: ReactNode;
}) {
  // The strip holds little beside the footer: notifications go there, on its left.
  const keepToastsClear = useKeepToastsClear<HTMLDivElement>('beside');
  return (
    <>
      <div className="noise-overlay" />
      <NavBar {...nav} />
      <div className="view-pane">
        <main className="view-main" style={{ padding }}>
          <div className="view-column" style={{ maxWidth }}>
            {children}
          </div>
        </main>
        {footer && (
          <footer style={{ padding: `12px ${padding}px 20px` }}>
            <div className="view-column view-footer-row" style={{ maxWidth }}>
              <div ref={keepToastsClear}>{footer}</div>
            </div>
          </footer>
        )}
      </div>
    </>
  );
}

/** A view's title and subtitle; `children` sit at the right end of the row. */
export function ViewHeader({
  title,
  subtitle,
  size = 48,
  subtitleStyle,
  children,
}: {
  title: string;
  subtitle: ReactNode;
  size?: number;
  subtitleStyle?: CSSProperties;
  children?: ReactNode;
}) {
  return (
    <header className="view-header">
      <div className="wrap-anywhere">
        <h1 className="view-title" style={{ fontSize: size }}>
          {title}
        </h1>
        <p className="view-subtitle" style={subtitleStyle}>
          {subtitle}
        </p>
      </div>
      {children}
    </header>
  );
}

/**
 * A full-window shade above the view that holds the keyboard while it is shown (see `useModal`);
 * a click on the shade itself (not on its content) and Escape call `onClose`.
 */
export function Overlay({ shade, onClose, children }: { shade: number; onClose: () => void; children: ReactNode }) {
  const layer = useModal<HTMLDivElement>(onClose);
  return (
    <div
      ref={layer}
      onClick={(e) => e.target === e.currentTarget && onClose()}
      className="view-shade"
      style={{ background: `rgba(0, 0, 0, ${shade})` }}
    >
      {children}
    </div>
  );
}

/** The 40 px loading ring of the views, centred with room above and below. */
export function LoadingRing() {
  return (
    <div className="view-loading">
      <div className="loading loading-ring" role="progressbar" aria-label="Loading" />
    </div>
  );
}
