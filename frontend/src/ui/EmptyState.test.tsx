import { fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { renderAt } from '../test/render';
import { EmptyState } from './EmptyState';
import { Spinner } from './Spinner';

describe('empty state', () => {
  it('offers its action only when both label and handler are given', () => {
    const onAction = vi.fn();
    renderAt(
      <>
        <EmptyState
          icon="💬"
          title="No conversations yet"
          description="Start one"
          actionLabel="New chat"
          onAction={onAction}
        />
        <EmptyState icon="📜" title="No recipes" actionLabel="Create" />
      </>,
    );
    expect(screen.getByRole('heading', { name: 'No conversations yet' })).toBeVisible();
    expect(screen.getByText('Start one')).toBeVisible();
    fireEvent.click(screen.getByRole('button', { name: 'New chat' }));
    expect(onAction).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Create' })).not.toBeInTheDocument();
  });
});

describe('spinner', () => {
  it.each([
    ['sm', '16px', '2px'],
    ['md', '24px', '3px'],
    ['lg', '40px', '5px'],
  ] as const)('is %s: %s across with a %s ring', (size, across, ring) => {
    renderAt(<Spinner size={size} color="#4F7CFF" />);
    const spinner = screen.getByRole('progressbar');
    expect(spinner).toHaveClass('loading-spinner');
    expect(spinner.style.width).toBe(across);
    expect(spinner.style.borderWidth).toBe(ring);
    expect(spinner.style.borderTopColor).toBe('rgb(79, 124, 255)');
  });
});
