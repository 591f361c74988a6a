import { describe, expect, it } from 'vitest';
import { DARK_COLORS, LIGHT_COLORS, PALETTE_VARIABLES, SIGNAL_COLORS } from './state/theme';
import { contrast, over, parseColour, resolved, type Rgba } from './test/stylesheet';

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

  // Code hands these on as values; the stylesheet names them for everything else.
  const SIGNAL_VARIABLES: Record<keyof typeof SIGNAL_COLORS, string> = {
    red: '--red',
    yellow: '--yellow',
    redStrong: '--red-strong',
  };
  it.each(THEMES)('give the %s theme the signal colours the code hands on', (theme) => {
    for (const [key, variable] of Object.entries(SIGNAL_VARIABLES) as [keyof typeof SIGNAL_COLORS, string][]) {
      expect(parseColour(resolved(theme, variable)), `${theme} ${variable}`).toEqual(parseColour(SIGNAL_COLORS[key]));
    }
  });
});

// What a text or mark is held to: body text 4.5:1; large text (24 px, or 18.66 px bold, and
// more) 3:1; a mark that carries meaning (a status dot, a border that tells a state) 3:1.
const MINIMUM = { text: 4.5, large: 3, mark: 3 } as const;
type Kind = keyof typeof MINIMUM;

// Where the views draw a text (or a mark) on a fill: what, its colour, the fill (a list is
// painted bottom first, for translucent layers), and what it is held to. Colours are the
// stylesheet's variables or, where the views write them out, literal colours.
type Pair = readonly [where: string, colour: string, on: string | readonly string[], kind: Kind];

const PAIRS: Record<string, readonly Pair[]> = {
  'shared pieces': [
    ['page text', '--ink-blue', '--cream', 'text'],
    ['card text', '--ink-blue', '--white', 'text'],
    ['.btn-primary', '--on-accent', '--tangerine', 'text'],
    ['.btn-secondary', '--ink-blue', '--white', 'text'],
    ['.btn-secondary under the pointer', '--white', '--electric-blue', 'text'],
    ['.btn-ghost under the pointer', '--ink-blue', '--gray-200', 'text'],
    ['.btn-ghost in red under the pointer', '--text-red', '--gray-200', 'text'],
    ['.pill', '--ink-blue', '--white', 'text'],
    ['.code-block', '--cream', '--ink-blue', 'text'],
    ['.code-block .copy-btn', '--on-accent', '--tangerine', 'text'],
    ['selected text', '--on-accent', '--lime', 'text'],
    ['a field and its text', '--ink-blue', '--white', 'text'],
    ['a placeholder', '--gray-600', '--white', 'text'],
    ['a field border on a card', '--ink-blue', '--white', 'mark'],
    ['the focus ring on a card', '--electric-blue', '--white', 'mark'],
    ['the focus ring on the page', '--electric-blue', '--cream', 'mark'],
    ['a view subtitle', '--gray-600', '--cream', 'text'],
    ['an empty state', '--text-secondary', '--cream', 'text'],
    ['a dialog', '--text', '--bg-card', 'text'],
  ],
  'navigation bar': [
    ['the mark', '--on-accent', '--tangerine', 'text'],
    ['a link', '--ink-blue', '--cream', 'text'],
    ['the current link bar', '--electric-blue', '--cream', 'mark'],
    ['the trust pill', '--on-accent', '--tangerine', 'text'],
  ],
  notifications: [
    ['the message', '--text', '--bg-card', 'text'],
    ['the close button', '--text-secondary', '--bg-card', 'text'],
    ['the success symbol', '--on-accent', '--accent-lime', 'text'],
    ['the error symbol', '--on-accent', '#ff6b6b', 'text'],
    ['the warning symbol', '--on-accent', '--accent', 'text'],
    ['the info symbol', '--white', '--accent-blue', 'text'],
  ],
  'setup wizard': [
    ['the header mark', '--on-accent', '--tangerine', 'large'],
    ['the welcome line', '--gray-600', '--cream', 'text'],
    ['a lead text', '--gray-700', '--white', 'text'],
    ['a reached step mark', '--on-accent', '--tangerine', 'text'],
    ['a step mark ahead', '--ink-blue', '--white', 'text'],
    ['a setup item line', '--gray-600', '--cream', 'text'],
    ['the chosen provider', '--white', '--electric-blue', 'text'],
    ['"RECOMMENDED"', '--on-accent', '--lime', 'text'],
    ['a refused key', '--text-red', '--white', 'text'],
    ['"Get one here →"', '--electric-blue', '--white', 'text'],
    ['the chosen distro', '--white', '--electric-blue', 'text'],
    ['a chip of the chosen distro', '--white', ['--electric-blue', '--chip-on-blue'], 'text'],
    ['the chosen distro badge', '--on-accent', '--lime', 'text'],
    ['a chip of another distro', '--ink-blue', '--cream', 'text'],
    ['a summary label', '--gray-600', '--cream', 'text'],
    ['the workspace in the summary', '--gray-700', '--cream', 'text'],
    ['the wallet text', '--gray-700', '--cream', 'text'],
    ['a wallet problem', '--text-red', '--cream', 'text'],
  ],
  'chat workspace': [
    ['a conversation entry', '--text-secondary', '--white', 'text'],
    ['the active entry', '--text-secondary', '--bg-card', 'text'],
    ['an entry under the pointer', '--text-secondary', '--bg-secondary', 'text'],
    ['"🗑️ Delete"', '--text-red', '--bg-card', 'text'],
    ['a user message', '--on-accent', '--tangerine', 'text'],
    ['an agent message time', '--gray-600', '--white', 'text'],
    ['a tool call', '--gray-600', '--cream', 'text'],
    ['a finished tool call chip', '--on-accent', '--lime', 'text'],
    ['a pending tool call chip', '--on-accent', '--gray-300', 'text'],
    ['the chosen "All"', '--white', '--ink-blue', 'text'],
    ['the chosen "Success"', '--on-accent', '--lime', 'text'],
    ['the chosen "Errors"', '--on-accent', '#ff6b6b', 'text'],
    ['an activity age', '--gray-600', '--white', 'text'],
    ['a file activity chip', '--white', '--electric-blue', 'text'],
    ['a search activity chip', '--on-accent', '--lavender', 'text'],
    ['a command activity chip', '--on-accent', '--lime', 'text'],
    ['an attestation activity chip', '--on-accent', '--tangerine', 'text'],
    ['an error activity chip', '--on-accent', '#ff6b6b', 'text'],
    ['another activity chip', '--white', '--gray-600', 'text'],
    ['the workspace folder', '--gray-600', '--white', 'text'],
    ['a file', '--ink-blue', '--cream', 'text'],
    ['a file under the pointer', '--ink-blue', '--gray-200', 'text'],
    ['the chosen file', '--white', '--electric-blue', 'text'],
    ['the drop card', '--text-secondary', '--bg-card', 'text'],
  ],
  settings: [
    ['a field label', '--gray-600', '--white', 'text'],
    ['the chosen theme', '--on-accent', '--accent', 'text'],
    ['another theme', '--text', '--bg-card', 'text'],
    ['an MCP summary', '--text-secondary', '--white', 'text'],
    ['a server row', '--ink-blue', '--bg', 'text'],
    ['a server description', '--text-secondary', '--bg', 'text'],
    ['"tools available"', '--text-lime', '--bg', 'text'],
    ['a server error', '--text-red', '--bg', 'text'],
    ['"BUILT-IN"', '--white', '--accent-blue', 'text'],
    ['"NEEDS SETUP"', '--on-accent', '#ffd700', 'text'],
    ['an enabled server border', '--accent-blue', '--bg', 'mark'],
    ['the switch knob, on', '--on-accent', '--accent-lime', 'mark'],
    ['the switch knob, off', '--ink-blue', '--bg', 'mark'],
    ['"Remove Server"', '--text-red', '--bg-card', 'text'],
    ['a dialog label', '--gray-600', '--bg-card', 'text'],
  ],
  'marketplace and recipes': [
    ['the chosen department', '--on-accent', '--accent', 'text'],
    ['another department', '--text-secondary', '--bg-card', 'text'],
    ['a card', '--text', '--bg-card', 'text'],
    ['a card description', '--text-secondary', '--bg-card', 'text'],
    ['"Installed ✓"', '--on-accent', '--accent-lime', 'text'],
    ['a primary button', '--on-accent', '--accent', 'text'],
    ['the chosen tab', '--bg-card', '--accent-blue', 'text'],
    ['an agent role', '--accent-blue', '--bg', 'text'],
    ['a skill category', '--text-lavender', '--bg', 'text'],
    ['a workflow step number', '--bg-card', '--accent-blue', 'text'],
    ['"Create Your First Recipe"', '--bg-card', '--accent-blue', 'text'],
    ['a required input mark', '--text-tangerine', '--bg-card', 'text'],
    ['a run output', '--text-secondary', '--bg', 'text'],
    ['a run error', '#c92a2a', '#fff5f5', 'text'],
    ['an empty search', '--text-secondary', '--cream', 'text'],
  ],
  'dashboard and explorer': [
    ['a subtitle', '--gray-700', '--cream', 'text'],
    ['the score', '--ink-blue', '--white', 'large'],
    ['a label', '--gray-600', '--white', 'text'],
    ['the registration date', '--gray-700', '--white', 'text'],
    ['"Registered on Base Sepolia"', '--on-accent', '--lime', 'text'],
    ['an activity', '--gray-600', '--cream', 'text'],
    ['a task icon', '--on-accent', '--lime', 'text'],
    ['an agent description', '--gray-700', '--white', 'text'],
    ['an agent id', '--electric-blue', '--white', 'text'],
    ['"Base L2"', '--electric-blue', '--white', 'large'],
    ...(
      [
        ['top', '--lime', '--on-accent', '--text-lime'],
        ['good', '--electric-blue', '--white', '--electric-blue'],
        ['fair', '--tangerine', '--on-accent', '--text-tangerine'],
        ['low', '#ff6b6b', '--on-accent', '--text-red'],
      ] as const
    ).flatMap(([band, fill, ink, text]): Pair[] => [
      [`a ${band} reputation pill`, ink, fill, 'text'],
      [`a ${band} agent initial`, ink, fill, 'large'],
      [`a ${band} agent initial, on lavender`, ink, '--lavender', 'large'],
      [`a ${band} trust mark`, text, '--white', 'text'],
    ]),
  ],
};

// The status dots wear a ring of --on-accent: a dot stands out when its fill or its ring does.
const DOT_RING = '--on-accent';
const DOTS: ReadonlyArray<readonly [where: string, fill: string, on: string]> = [
  ['the running dot on the navigation bar', '--lime', '--cream'],
  ['the stopped dot on the navigation bar', '#ff6b6b', '--cream'],
  ['a running gateway', '--lime', '--white'],
  ['a stopped gateway', '#ff6b6b', '--white'],
  ['a connected server', '--accent-lime', '--bg'],
  ['a connecting server', '#ffd700', '--bg'],
  ['a failed server', '#ff6b6b', '--bg'],
  ['a server in another state', '--text-secondary', '--bg'],
  ['a successful activity', '--lime', '--white'],
  ['a failed activity', '#ff6b6b', '--white'],
  ['a pending activity', '--electric-blue', '--white'],
  ['an activity to note', '--tangerine', '--white'],
  ['a changed file', '--tangerine', '--cream'],
];

function colourOf(theme: 'light' | 'dark', value: string): Rgba {
  return parseColour(value.startsWith('--') ? resolved(theme, value) : value);
}

describe('text and marks stand out from what they sit on', () => {
  describe.each(['light', 'dark'] as const)('in the %s theme', (theme) => {
    it.each(Object.entries(PAIRS))('in the %s', (_, pairs) => {
      const weak = pairs.flatMap(([where, colour, on, kind]) => {
        const fill = [on]
          .flat()
          .map((layer) => colourOf(theme, layer))
          .reduce((below, layer) => over(layer, below));
        const ratio = contrast(over(colourOf(theme, colour), fill), fill);
        return ratio < MINIMUM[kind] ? [`${where}: ${ratio.toFixed(2)}:1, needs ${MINIMUM[kind]}:1`] : [];
      });
      expect(weak).toEqual([]);
    });

    it('in the status dots', () => {
      const unseen = DOTS.flatMap(([where, fill, on]) => {
        const ground = colourOf(theme, on);
        const ratio = Math.max(contrast(colourOf(theme, fill), ground), contrast(colourOf(theme, DOT_RING), ground));
        return ratio < MINIMUM.mark ? [`${where}: ${ratio.toFixed(2)}:1, needs ${MINIMUM.mark}:1`] : [];
      });
      expect(unseen).toEqual([]);
    });
  });
});
