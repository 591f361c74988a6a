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

export const LIGHT_COLORS: Palette = {
  bg: '#F2EFE9',
  bgSecondary: '#FFFFFF',
  bgCard: '#FFFFFF',
  text: '#1A2238',
  textSecondary: '#666666',
  border: '#1A2238',
  shadow: '#1A2238',
  accent: '#FF9E6D',
  accentBlue: '#2F5FE8',
  accentLime: '#C9E265',
  accentLavender: '#9D8BB5',
};

export const DARK_COLORS: Palette = {
  bg: '#0D0D1A',
  bgSecondary: '#1A1A2E',
  bgCard: '#1E1E32',
  text: '#E8E8ED',
  textSecondary: '#9999AA',
  border: '#2A2A40',
  shadow: 'rgba(0,0,0,0.5)',
  accent: '#FF9E6D',
  accentBlue: '#6088FF',
  accentLime: '#C9E265',
  accentLavender: '#9D8BB5',
};

/** The fills that tell a state, the same in both themes; the stylesheet names each (`--red` and so on). */
export const SIGNAL_COLORS = {
  red: '#FF6B6B',
  yellow: '#FFD700',
  redStrong: '#FF4444',
} as const;

export const THEME_STORAGE_KEY = 'orvane-theme';

// Each palette key feeds its own variable and, for eight keys, the alias that the
// views' styles are written against, so the whole page follows the theme.
export const PALETTE_VARIABLES: ReadonlyArray<[keyof Palette, string, string | null]> = [
  ['bg', '--bg', '--cream'],
  ['bgSecondary', '--bg-secondary', '--white'],
  ['bgCard', '--bg-card', null],
  ['text', '--text', '--ink-blue'],
  ['textSecondary', '--text-secondary', '--gray-600'],
  ['border', '--border-color', null],
  ['shadow', '--shadow-color', null],
  ['accent', '--accent', '--tangerine'],
  ['accentBlue', '--accent-blue', '--electric-blue'],
  ['accentLime', '--accent-lime', '--lime'],
  ['accentLavender', '--accent-lavender', '--lavender'],
];

const HARD_SHADOWS: Record<ThemeName, { hard: string; small: string }> = {
  dark: { hard: '4px 4px 0 rgba(0,0,0,0.5)', small: '2px 2px 0 rgba(0,0,0,0.5)' },
  light: { hard: '4px 4px 0 var(--ink-blue)', small: '2px 2px 0 var(--ink-blue)' },
};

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
  const palette = theme === 'dark' ? DARK_COLORS : LIGHT_COLORS;
  const root = document.documentElement;
  const style = root.style;
  for (const [key, variable] of PALETTE_VARIABLES) style.setProperty(variable, palette[key]);
  for (const [key, , alias] of PALETTE_VARIABLES) if (alias) style.setProperty(alias, palette[key]);
  style.setProperty('--shadow-hard', HARD_SHADOWS[theme].hard);
  style.setProperty('--shadow-hard-sm', HARD_SHADOWS[theme].small);
  // The stylesheet's dark palette also holds the shades that no palette key feeds.
  root.dataset.theme = theme;
  // Controls the toolkit draws itself (drop-downs) follow the theme too, or a dark page shows
  // light text on a light native drop-down.
  style.colorScheme = theme;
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
    () => ({ theme, toggleTheme, setTheme, colors: theme === 'dark' ? DARK_COLORS : LIGHT_COLORS }),
    [theme, toggleTheme, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used within ThemeProvider');
  return value;
}
