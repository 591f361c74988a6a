import type { ReactNode } from 'react';
import './ui.css';

export interface EmptyStateProps {
  icon: ReactNode;
  title: string;
  description?: string;
  actionLabel?: string;
  onAction?: () => void;
}

export function EmptyState({ icon, title, description, actionLabel, onAction }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <div aria-hidden="true" className="empty-icon">
        {icon}
      </div>
      <h3 className="empty-title">{title}</h3>
      {description && <p className="empty-text">{description}</p>}
      {actionLabel && onAction && (
        <button type="button" className="btn btn-primary empty-action" onClick={onAction}>
          {actionLabel}
        </button>
      )}
    </div>
  );
}
