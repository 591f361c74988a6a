import { describe, expect, it } from 'vitest';
import { DARK_COLORS, LIGHT_COLORS, PALETTE_VARIABLES } from './shared/theme';
import { parseColour, resolved } from './test/stylesheet';

const THEMES = [
  ['light', LIGHT_COLORS],
  ['dark', DARK_COLORS],
] as const;

describe("the stylesheet's palettes", () => {
  // The provider writes its palette inline; the stylesheet must say the same, or the shades
  // it alone holds would be chosen against colours the page does not show.
  it.each(THEMES)('give the %s theme the colours of its palette, under each variable and alias', (theme, colors) => {
    for (const [key, variable, alias] of PALETTE_VARIABLES) {
      for (const name of alias ? [variable, alias] : [variable]) {
        expect(parseColour(resolved(theme, name)), `${theme} ${name}`).toEqual(parseColour(colors[key]));
      }
    }
  });
});
