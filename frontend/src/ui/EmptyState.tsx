import type { ReactNode } from 'react';
import { useTheme } from '../state/theme';

export interface EmptyStateProps {
  icon: ReactNode;
  title: string;
  description?: string;
  actionLabel?: string;
  onAction?: () => void;
}

export function EmptyState({ icon, title, description, actionLabel, onAction }: EmptyStateProps) {
  const { colors } = useTheme();
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        textAlign: 'center',
        gap: 12,
        padding: '60px 24px',
      }}
    >
      <div aria-hidden="true" style={{ fontSize: 64, opacity: 0.6, lineHeight: 1 }}>
        {icon}
      </div>
      <h3 style={{ fontFamily: 'var(--font-display)', fontSize: 24, fontWeight: 700, color: colors.text }}>{title}</h3>
      {description && (
        <p style={{ fontSize: 15, color: colors.textSecondary, maxWidth: 400, lineHeight: 1.6 }}>{description}</p>
      )}
      {actionLabel && onAction && (
        <button type="button" className="btn btn-primary" onClick={onAction} style={{ marginTop: 8 }}>
          {actionLabel}
        </button>
      )}
    </div>
  );
}
