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

/** What the user chose: a theme, or the system's preference at start. */
export type ThemeChoice = ThemeName | 'system';

export const isThemeChoice = (value: unknown): value is ThemeChoice =>
  value === 'light' || value === 'dark' || value === 'system';

export interface ThemeContextValue {
  /** The theme the page shows. */
  theme: ThemeName;
  /** The choice the page follows; every control that offers the theme shows this one. */
  choice: ThemeChoice;
  toggleTheme: () => void;
  setTheme: (choice: ThemeChoice) => void;
  /**
   * Takes a choice stored elsewhere (the settings file) while this page has none of its own,
   * so that a choice made here is never undone by an older copy.
   */
  adoptTheme: (choice: string) => void;
  colors: Palette;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

function readStoredChoice(): ThemeChoice | null {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    return isThemeChoice(stored) ? stored : null;
  } catch {
    return null;
  }
}

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// The system's preference is read when the choice is made (or the page starts), not followed.
const resolve = (choice: ThemeChoice): ThemeName =>
  choice === 'system' ? (systemPrefersDark() ? 'dark' : 'light') : choice;

function applyTheme(theme: ThemeName): void {
  const root = document.documentElement;
  // The stylesheet holds both palettes; the mark picks one.
  root.dataset.theme = theme;
  // Controls the toolkit draws itself (drop-downs) follow the theme too, or a dark page shows
  // light text on a light native drop-down.
  root.style.colorScheme = theme;
}

function storeChoice(choice: ThemeChoice): void {
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, choice);
  } catch {
    // Storage may be unavailable; the theme still applies for this page load.
  }
}

interface Chosen {
  choice: ThemeChoice;
  theme: ThemeName;
  /** Whether the choice is the user's (stored, or made on this page) rather than the default. */
  own: boolean;
}

function startingChoice(): Chosen {
  const stored = readStoredChoice();
  return { choice: stored ?? 'system', theme: resolve(stored ?? 'system'), own: stored !== null };
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [chosen, setChosen] = useState<Chosen>(startingChoice);
  const { choice, theme, own } = chosen;

  useLayoutEffect(() => {
    applyTheme(theme);
    // The choice itself is stored, "system" too, so that the next start shows what was chosen.
    if (own) storeChoice(choice);
  }, [theme, choice, own]);

  const setTheme = useCallback((next: ThemeChoice) => setChosen({ choice: next, theme: resolve(next), own: true }), []);
  const toggleTheme = useCallback(
    () =>
      setChosen((c) => {
        const next = c.theme === 'light' ? 'dark' : 'light';
        return { choice: next, theme: next, own: true };
      }),
    [],
  );
  const adoptTheme = useCallback(
    (stored: string) =>
      setChosen((c) => (c.own || !isThemeChoice(stored) ? c : { choice: stored, theme: resolve(stored), own: true })),
    [],
  );

  const value = useMemo<ThemeContextValue>(
    () => ({ theme, choice, toggleTheme, setTheme, adoptTheme, colors: COLORS }),
    [theme, choice, toggleTheme, setTheme, adoptTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
