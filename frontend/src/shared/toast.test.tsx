import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from './theme';
import { ToastProvider, useToast, type ToastApi } from './toast';

let toast: ToastApi;
function Grab() {
  toast = useToast();
  return null;
}

function renderToasts() {
  render(
    <ThemeProvider>
      <ToastProvider>
        <Grab />
      </ToastProvider>
    </ThemeProvider>,
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('notifications', () => {
  it('takes a default toast away after 5 seconds', () => {
    renderToasts();
    act(() => toast.success('Saved'));
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByText('Saved')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Saved')).not.toBeInTheDocument();
  });

  it('keeps a toast of duration 0 until its close button is used', () => {
    renderToasts();
    act(() => toast.error('Could not send', 0));
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByText('Could not send')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close notification' }));
    expect(screen.queryByText('Could not send')).not.toBeInTheDocument();
  });

  it('honours a custom duration and shows each type with its symbol, newest last', () => {
    renderToasts();
    act(() => {
      toast.info('one', 1000);
      toast.warning('two');
      toast.showToast('success', 'three');
      toast.error('four');
    });
    const shown = [...document.querySelectorAll('[data-toast-type]')].map(
      (el) => `${el.getAttribute('data-toast-type')} ${el.textContent}`,
    );
    expect(shown).toEqual(['info ℹone×', 'warning ⚠two×', 'success ✓three×', 'error ✕four×']);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByText('one')).not.toBeInTheDocument();
    expect(screen.getByText('two')).toBeInTheDocument();
  });

  it('refuses to work outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within ToastProvider');
  });
});
