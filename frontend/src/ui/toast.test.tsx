import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThemeProvider } from '../state/theme';
import { ToastProvider, useKeepToastsClear, useToast, type Clearance, type ToastApi } from './toast';

let toast: ToastApi;
function Grab() {
  toast = useToast();
  return null;
}

function renderToasts(bar?: { clearance: Clearance; box: Partial<DOMRect> }) {
  render(
    <ThemeProvider>
      <ToastProvider>
        <Grab />
        {bar && <Bar {...bar} />}
      </ToastProvider>
    </ThemeProvider>,
  );
}

/** A bar at the bottom of a 1280 × 800 window, drawn where `box` says. */
function Bar({ clearance, box }: { clearance: Clearance; box: Partial<DOMRect> }) {
  const keepClear = useKeepToastsClear<HTMLDivElement>(clearance);
  return (
    <div
      ref={(element) => {
        if (element)
          element.getBoundingClientRect = () =>
            ({ left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0, ...box }) as DOMRect;
        return keepClear(element);
      }}
    />
  );
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('notifications', () => {
  it('takes a default toast away after 5 seconds', () => {
    renderToasts();
    act(() => toast.success('Saved'));
    act(() => void vi.advanceTimersByTime(4999));
    expect(screen.getByText('Saved')).toBeVisible();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByText('Saved')).not.toBeInTheDocument();
  });

  it('keeps a toast of duration 0 until its close button is used', () => {
    renderToasts();
    act(() => toast.error('Could not send', 0));
    act(() => void vi.advanceTimersByTime(60_000));
    expect(screen.getByText('Could not send')).toBeVisible();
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
    act(() => void vi.advanceTimersByTime(1000));
    expect(screen.queryByText('one')).not.toBeInTheDocument();
    expect(screen.getByText('two')).toBeVisible();
  });

  it.each([
    [
      'lifts the stack above a bar kept clear',
      'above',
      { top: 668, bottom: 752, left: 300, height: 84 },
      { bottom: '144px', right: '20px' },
    ],
    [
      'moves the stack beside a button kept clear',
      'beside',
      { top: 728, bottom: 780, left: 950, height: 52 },
      { bottom: '20px', right: '342px' },
    ],
  ] as const)('%s', (_, clearance, box, place) => {
    vi.stubGlobal('innerWidth', 1280);
    vi.stubGlobal('innerHeight', 800);
    renderToasts({ clearance, box });
    act(() => toast.success('Saved'));
    expect(screen.getByTestId('toast-stack')).toHaveStyle(place);
  });

  it('leaves no timer behind once its view has gone, also for a toast asked for afterwards', () => {
    renderToasts();
    act(() => toast.success('Saved'));
    cleanup();
    toast.error('Failed to load: late answer');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('refuses to work outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within ToastProvider');
  });
});
