import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { prefersDark } from '../test/media';
import { ThemeProvider, useTheme } from './theme';

afterEach(() => vi.unstubAllGlobals());

function ThemeProbe() {
  const { theme, choice, toggleTheme, setTheme, adoptTheme } = useTheme();
  return (
    <>
      <output>{theme}</output>
      <span data-testid="choice">{choice}</span>
      <button onClick={toggleTheme}>toggle</button>
      <button onClick={() => setTheme('dark')}>dark</button>
      <button onClick={() => setTheme('system')}>system</button>
      <button onClick={() => adoptTheme('light')}>adopt light</button>
    </>
  );
}

const probe = () =>
  render(
    <ThemeProvider>
      <ThemeProbe />
    </ThemeProvider>,
  );
const choice = () => screen.getByTestId('choice').textContent;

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
      // Nothing is stored before the user chooses, so that a later start still follows the system.
      expect(localStorage.getItem('orvane-theme')).toBe(stored);
    },
  );

  it('stores the choice "system" itself, and starts with it again', () => {
    prefersDark(true);
    const first = probe();
    act(() => screen.getByText('toggle').click());
    expect(choice()).toBe('light');
    act(() => screen.getByText('system').click());
    expect(screen.getByRole('status')).toHaveTextContent('dark');
    expect(localStorage.getItem('orvane-theme')).toBe('system');
    first.unmount();
    probe();
    expect(choice()).toBe('system');
    expect(screen.getByRole('status')).toHaveTextContent('dark');
  });

  it('makes the toggle the choice, so that every control shows the theme the page shows', () => {
    prefersDark(false);
    probe();
    expect(choice()).toBe('system');
    act(() => screen.getByText('toggle').click());
    expect(choice()).toBe('dark');
    expect(screen.getByRole('status')).toHaveTextContent('dark');
  });

  it.each([
    { stored: null, after: 'light' },
    { stored: 'dark', after: 'dark' },
    { stored: 'system', after: 'system' },
  ])('takes a choice from elsewhere only while the page has none of its own ($stored)', ({ stored, after }) => {
    prefersDark(true);
    if (stored !== null) localStorage.setItem('orvane-theme', stored);
    probe();
    act(() => screen.getByText('adopt light').click());
    expect(choice()).toBe(after);
  });

  it('keeps a choice made on the page over a copy from elsewhere', () => {
    prefersDark(false);
    probe();
    act(() => screen.getByText('dark').click());
    act(() => screen.getByText('adopt light').click());
    expect(choice()).toBe('dark');
  });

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
