import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { prefersDark } from '../test/media';
import { DARK_COLORS, LIGHT_COLORS, ThemeProvider, useTheme } from './theme';

afterEach(() => vi.unstubAllGlobals());

function ThemeProbe() {
  const { theme, toggleTheme, setTheme, colors } = useTheme();
  return (
    <>
      <output>{theme}</output>
      <span data-testid="bg">{colors.bg}</span>
      <button onClick={toggleTheme}>toggle</button>
      <button onClick={() => setTheme('dark')}>dark</button>
    </>
  );
}

const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);

describe('theme', () => {
  it.each([
    { stored: 'light', systemDark: true, expected: 'light' },
    { stored: 'dark', systemDark: false, expected: 'dark' },
    { stored: 'purple', systemDark: true, expected: 'dark' },
    { stored: 'purple', systemDark: false, expected: 'light' },
    { stored: null, systemDark: true, expected: 'dark' },
    { stored: null, systemDark: false, expected: 'light' },
  ])(
    'starts $expected with stored $stored and a dark system preference $systemDark',
    ({ stored, systemDark, expected }) => {
      prefersDark(systemDark);
      if (stored !== null) localStorage.setItem('orvane-theme', stored);
      render(
        <ThemeProvider>
          <ThemeProbe />
        </ThemeProvider>,
      );
      expect(screen.getByRole('status')).toHaveTextContent(expected);
      expect(localStorage.getItem('orvane-theme')).toBe(expected);
    },
  );

  it('stores every change at once and repaints the page through the alias variables', () => {
    prefersDark(false);
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(rootVar('--cream')).toBe(LIGHT_COLORS.bg);
    expect(rootVar('--gray-600')).toBe('#666666');
    expect(rootVar('--shadow-hard')).toBe('4px 4px 0 var(--ink-blue)');
    expect(screen.getByTestId('bg')).toHaveTextContent(LIGHT_COLORS.bg);

    act(() => screen.getByText('toggle').click());
    expect(localStorage.getItem('orvane-theme')).toBe('dark');
    expect(rootVar('--cream')).toBe(DARK_COLORS.bg);
    expect(rootVar('--ink-blue')).toBe(DARK_COLORS.text);
    expect(rootVar('--bg-card')).toBe(DARK_COLORS.bgCard);
    expect(rootVar('--shadow-color')).toBe(DARK_COLORS.shadow);
    expect(rootVar('--shadow-hard-sm')).toBe('2px 2px 0 rgba(0,0,0,0.5)');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(screen.getByTestId('bg')).toHaveTextContent(DARK_COLORS.bg);

    act(() => screen.getByText('toggle').click());
    expect(localStorage.getItem('orvane-theme')).toBe('light');
    act(() => screen.getByText('dark').click());
    expect(screen.getByRole('status')).toHaveTextContent('dark');
    expect(localStorage.getItem('orvane-theme')).toBe('dark');
  });

  it('refuses to work outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow('useTheme must be used within ThemeProvider');
  });
});
