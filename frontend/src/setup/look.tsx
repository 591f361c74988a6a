import type { ReactNode } from 'react';
import './setup.css';

/**
 * A step's main button, with what goes below it, on a strip across the card's foot that stays
 * in reach on a step taller than the window (see setup.css).
 */
export function StepActions({ children }: { children: ReactNode }) {
  return <div className="setup-actions">{children}</div>;
}
