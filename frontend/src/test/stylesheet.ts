/// <reference types="vite/client" />
// The page's real stylesheet, read as the browser would read its palettes: the light one on
// the root, the dark one on the root marked dark (which only overrides what it names).
import stylesheet from '../styles.css?raw';
import type { ThemeName } from '../state/theme';

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

const SELECTORS: Record<ThemeName, string> = { light: ':root', dark: ":root[data-theme='dark']" };

/** The declarations of each top-level rule, by its selector (rules inside @media are skipped). */
function topLevelRules(css: string): Map<string, string> {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules = new Map<string, string>();
  let depth = 0;
  let start = 0;
  let selector = '';
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '{') {
      if (depth === 0) {
        selector = text.slice(start, i).trim();
        start = i + 1;
      }
      depth++;
    } else if (text[i] === '}') {
      depth--;
      if (depth === 0) {
        rules.set(selector, (rules.get(selector) ?? '') + text.slice(start, i));
        start = i + 1;
      }
    }
  }
  return rules;
}

function customProperties(body: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const declaration of body.split(';')) {
    const colon = declaration.indexOf(':');
    const name = declaration.slice(0, colon).trim();
    if (colon > 0 && name.startsWith('--')) found.set(name, declaration.slice(colon + 1).trim());
  }
  return found;
}

const RULES = topLevelRules(stylesheet);

/** Every custom property of the theme's palette, as written (references not resolved). */
export function palette(theme: ThemeName): Map<string, string> {
  const light = customProperties(RULES.get(SELECTORS.light) ?? '');
  if (theme === 'light') return light;
  return new Map([...light, ...customProperties(RULES.get(SELECTORS.dark) ?? '')]);
}

/** A property's value with every var() reference replaced by what the theme gives it. */
export function resolved(theme: ThemeName, name: string): string {
  const values = palette(theme);
  const resolve = (value: string, seen: string[]): string =>
    value.replace(/var\((--[\w-]+)\)/g, (_, ref: string) => {
      const next = values.get(ref);
      if (next === undefined || seen.includes(ref)) throw new Error(`${theme} palette cannot resolve ${ref}`);
      return resolve(next, [...seen, ref]);
    });
  const value = values.get(name);
  if (value === undefined) throw new Error(`${theme} palette has no ${name}`);
  return resolve(value, [name]);
}

/** A colour written as #rgb, #rrggbb, rgb() or rgba(). */
export function parseColour(text: string): Rgba {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (hex) {
    const digits = hex[1]!.length === 3 ? [...hex[1]!].map((d) => d + d).join('') : hex[1]!;
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as [number, number, number];
    return { r, g, b, a: 1 };
  }
  const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/i.exec(text.trim());
  if (!fn) throw new Error(`not a colour: ${text}`);
  return { r: Number(fn[1]), g: Number(fn[2]), b: Number(fn[3]), a: fn[4] === undefined ? 1 : Number(fn[4]) };
}

/** `top` painted over the opaque `bottom`. */
export function over(top: Rgba, bottom: Rgba): Rgba {
  const mix = (t: number, b: number) => t * top.a + b * (1 - top.a);
  return { r: mix(top.r, bottom.r), g: mix(top.g, bottom.g), b: mix(top.b, bottom.b), a: 1 };
}

function luminance({ r, g, b }: Rgba): number {
  const channel = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** The WCAG 2 contrast ratio of two opaque colours (1 to 21). */
export function contrast(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}
