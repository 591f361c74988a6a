import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState, type ReactNode } from 'react';

export type ThemeName = 'light' | 'dark';

export interface Palette {
  bg: string;
  bgSecondary: string;
  bgCard: string;
  text: string;
  textSecondary: string;
  border: string;
  shadow: string;
  accent: string;
  accentBlue: string;
  accentLime: string;
  accentLavender: string;
}

/**
 * The palette as the stylesheet's variables, which hold each theme's colours: a style written
 * against these follows the theme the root is marked with.
 */
export const COLORS: Palette = {
  bg: 'var(--bg)',
  bgSecondary: 'var(--bg-secondary)',
  bgCard: 'var(--bg-card)',
  text: 'var(--text)',
  textSecondary: 'var(--text-secondary)',
  border: 'var(--border-color)',
  shadow: 'var(--shadow-color)',
  accent: 'var(--accent)',
  accentBlue: 'var(--accent-blue)',
  accentLime: 'var(--accent-lime)',
  accentLavender: 'var(--accent-lavender)',
};

/** The fills that tell a state, the same in both themes. */
export const SIGNAL_COLORS = {
  red: 'var(--red)',
  yellow: 'var(--yellow)',
  redStrong: 'var(--red-strong)',
} as const;

/**
 * The value a colour variable holds under the current theme ("--accent" → "#ff9e6d"), for code
 * that must compute with it; empty when the stylesheet is not loaded.
 */
export function colourValue(variable: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(variable).trim();
}

export const THEME_STORAGE_KEY = 'orvane-theme';

export interface ThemeContextValue {
  theme: ThemeName;
  toggleTheme: () => void;
  setTheme: (theme: ThemeName) => void;
  colors: Palette;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function readStoredTheme(): ThemeName | null {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return stored === 'light' || stored === 'dark' ? stored : null;
  } catch {
    return null;
  }
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

/** The stored choice when there is one, else the system's preference at start. */
export function initialTheme(): ThemeName {
  return readStoredTheme() ?? (systemPrefersDark() ? 'dark' : 'light');
}

function applyTheme(theme: ThemeName): void {
  const root = document.documentElement;
  // The stylesheet holds both palettes; the mark picks one.
  root.dataset.theme = theme;
  // Controls the toolkit draws itself (drop-downs) follow the theme too, or a dark page shows
  // light text on a light native drop-down.
  root.style.colorScheme = theme;
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage may be unavailable; the theme still applies for this page load.
  }
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setThemeState] = useState<ThemeName>(initialTheme);

  useLayoutEffect(() => applyTheme(theme), [theme]);

  const setTheme = useCallback((next: ThemeName) => setThemeState(next), []);
  const toggleTheme = useCallback(() => setThemeState((t) => (t === 'light' ? 'dark' : 'light')), []);

  const value = useMemo<ThemeContextValue>(
    () => ({ theme, toggleTheme, setTheme, colors: COLORS }),
    [theme, toggleTheme, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
