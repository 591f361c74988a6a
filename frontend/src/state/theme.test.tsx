import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { prefersDark } from '../test/media';
import { ThemeProvider, useTheme } from './theme';

afterEach(() => vi.unstubAllGlobals());

function ThemeProbe() {
  const { theme, toggleTheme, setTheme } = useTheme();
  return (
    <>
      <output>{theme}</output>
      <button onClick={toggleTheme}>toggle</button>
      <button onClick={() => setTheme('dark')}>dark</button>
    </>
  );
}

const root = document.documentElement;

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

  it('stores every change at once and marks the page with the theme its palette follows', () => {
    prefersDark(false);
    render(
      <ThemeProvider>
        <ThemeProbe />
      </ThemeProvider>,
    );
    expect(root.dataset.theme).toBe('light');
    expect(root.style.colorScheme).toBe('light');

    act(() => screen.getByText('toggle').click());
    expect(localStorage.getItem('orvane-theme')).toBe('dark');
    expect(root.dataset.theme).toBe('dark');
    expect(root.style.colorScheme).toBe('dark');

    act(() => screen.getByText('toggle').click());
    expect(localStorage.getItem('orvane-theme')).toBe('light');
    expect(root.dataset.theme).toBe('light');
    act(() => screen.getByText('dark').click());
    expect(screen.getByRole('status')).toHaveTextContent('dark');
    expect(localStorage.getItem('orvane-theme')).toBe('dark');
  });

  it('refuses to work outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useTheme())).toThrow('useTheme must be used within ThemeProvider');
  });
});
