import { describe, expect, it } from 'vitest';
import { COLORS, SIGNAL_COLORS } from './state/theme';
import { contrast, over, parseColour, resolved, type Rgba } from './test/stylesheet';

describe("the stylesheet's palettes", () => {
  // The views' styles name these variables; one the stylesheet lacks in a theme paints nothing.
  const named = [...Object.values(COLORS), ...Object.values(SIGNAL_COLORS)].map(
    (value) => /^var\((--[\w-]+)\)$/.exec(value)![1]!,
  );
  it.each(['light', 'dark'] as const)('give the %s theme a colour under every variable the code names', (theme) => {
    for (const name of named) expect(() => parseColour(resolved(theme, name)), `${theme} ${name}`).not.toThrow();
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
    ['page text', '--text', '--bg', 'text'],
    ['card text', '--text', '--bg-secondary', 'text'],
    ['.btn-primary', '--on-accent', '--accent', 'text'],
    ['.btn-secondary', '--text', '--bg-secondary', 'text'],
    ['.btn-secondary under the pointer', '--bg-secondary', '--accent-blue', 'text'],
    ['.btn-ghost under the pointer', '--text', '--gray-200', 'text'],
    ['.btn-ghost in red under the pointer', '--text-red', '--gray-200', 'text'],
    ['.pill', '--text', '--bg-secondary', 'text'],
    ['.code-block', '--bg', '--text', 'text'],
    ['.code-block .copy-btn', '--on-accent', '--accent', 'text'],
    ['selected text', '--on-accent', '--accent-lime', 'text'],
    ['a field and its text', '--text', '--bg-secondary', 'text'],
    ['a placeholder', '--text-secondary', '--bg-secondary', 'text'],
    ['a field border on a card', '--text', '--bg-secondary', 'mark'],
    ['the focus ring on a card', '--accent-blue', '--bg-secondary', 'mark'],
    ['the focus ring on the page', '--accent-blue', '--bg', 'mark'],
    ['a view subtitle', '--text-secondary', '--bg', 'text'],
    ['an empty state', '--text-secondary', '--bg', 'text'],
    ['a dialog', '--text', '--bg-card', 'text'],
  ],
  'navigation bar': [
    ['the mark', '--on-accent', '--accent', 'text'],
    ['a link', '--text', '--bg', 'text'],
    ['the current link bar', '--accent-blue', '--bg', 'mark'],
    ['the trust pill', '--on-accent', '--accent', 'text'],
  ],
  notifications: [
    ['the message', '--text', '--bg-card', 'text'],
    ['the close button', '--text-secondary', '--bg-card', 'text'],
    ['the success symbol', '--on-accent', '--accent-lime', 'text'],
    ['the error symbol', '--on-accent', '#ff6b6b', 'text'],
    ['the warning symbol', '--on-accent', '--accent', 'text'],
    ['the info symbol', '--bg-secondary', '--accent-blue', 'text'],
  ],
  'setup wizard': [
    ['the header mark', '--on-accent', '--accent', 'large'],
    ['the welcome line', '--text-secondary', '--bg', 'text'],
    ['a lead text', '--gray-700', '--bg-secondary', 'text'],
    ['a reached step mark', '--on-accent', '--accent', 'text'],
    ['a step mark ahead', '--text', '--bg-secondary', 'text'],
    ['a setup item line', '--text-secondary', '--bg', 'text'],
    ['the chosen provider', '--bg-secondary', '--accent-blue', 'text'],
    ['"RECOMMENDED"', '--on-accent', '--accent-lime', 'text'],
    ['a refused key', '--text-red', '--bg-secondary', 'text'],
    ['"Get one here →"', '--accent-blue', '--bg-secondary', 'text'],
    ['the chosen distro', '--bg-secondary', '--accent-blue', 'text'],
    ['a chip of the chosen distro', '--bg-secondary', ['--accent-blue', '--chip-on-blue'], 'text'],
    ['the chosen distro badge', '--on-accent', '--accent-lime', 'text'],
    ['a chip of another distro', '--text', '--bg', 'text'],
    ['a summary label', '--text-secondary', '--bg', 'text'],
    ['the workspace in the summary', '--gray-700', '--bg', 'text'],
    ['the wallet text', '--gray-700', '--bg', 'text'],
    ['a wallet problem', '--text-red', '--bg', 'text'],
  ],
  'chat workspace': [
    ['a conversation entry', '--text-secondary', '--bg-secondary', 'text'],
    ['the open entry', '--text-secondary', '--selected-wash', 'text'],
    ['the open entry, its title', '--text', '--selected-wash', 'text'],
    // The open entry is told from the others by its bar, beside its own fill and the sidebar's.
    ['the open entry, its bar on its fill', '--accent-blue', '--selected-wash', 'mark'],
    ['the open entry, its bar beside the sidebar', '--accent-blue', '--bg-secondary', 'mark'],
    ['an entry under the pointer', '--text-secondary', '--bg-secondary', 'text'],
    ['"🗑️ Delete"', '--text-red', '--bg-card', 'text'],
    ['a user message', '--on-accent', '--accent', 'text'],
    ['an agent message time', '--text-secondary', '--bg-secondary', 'text'],
    ['a tool call', '--text-secondary', '--bg', 'text'],
    ['a finished tool call chip', '--on-accent', '--accent-lime', 'text'],
    ['a pending tool call chip', '--on-accent', '--gray-300', 'text'],
    ['the chosen "All"', '--bg-secondary', '--text', 'text'],
    ['the chosen "Success"', '--on-accent', '--accent-lime', 'text'],
    ['the chosen "Errors"', '--on-accent', '#ff6b6b', 'text'],
    ['an activity age', '--text-secondary', '--bg-secondary', 'text'],
    ['a file activity chip', '--bg-secondary', '--accent-blue', 'text'],
    ['a search activity chip', '--on-accent', '--accent-lavender', 'text'],
    ['a command activity chip', '--on-accent', '--accent-lime', 'text'],
    ['an attestation activity chip', '--on-accent', '--accent', 'text'],
    ['an error activity chip', '--on-accent', '#ff6b6b', 'text'],
    ['another activity chip', '--bg-secondary', '--text-secondary', 'text'],
    ['the workspace folder', '--text-secondary', '--bg-secondary', 'text'],
    ['a file', '--text', '--bg', 'text'],
    ['a file under the pointer', '--text', '--gray-200', 'text'],
    ['the chosen file', '--bg-secondary', '--accent-blue', 'text'],
    ['the drop card', '--text-secondary', '--bg-card', 'text'],
  ],
  settings: [
    ['a field label', '--text-secondary', '--bg-secondary', 'text'],
    ['the chosen theme', '--on-accent', '--accent', 'text'],
    ['another theme', '--text', '--bg-card', 'text'],
    ['an MCP summary', '--text-secondary', '--bg-secondary', 'text'],
    ['a server row', '--text', '--bg', 'text'],
    ['a server description', '--text-secondary', '--bg', 'text'],
    ['"tools available"', '--text-lime', '--bg', 'text'],
    ['a server error', '--text-red', '--bg', 'text'],
    ['"BUILT-IN"', '--bg-secondary', '--accent-blue', 'text'],
    ['"NEEDS SETUP"', '--on-accent', '#ffd700', 'text'],
    ['an enabled server border', '--accent-blue', '--bg', 'mark'],
    ['the switch knob, on', '--on-accent', '--accent-lime', 'mark'],
    ['the switch knob, off', '--text', '--bg', 'mark'],
    ['"Remove Server"', '--text-red', '--bg-card', 'text'],
    ['a dialog label', '--text-secondary', '--bg-card', 'text'],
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
    ['an empty search', '--text-secondary', '--bg', 'text'],
  ],
  'dashboard and explorer': [
    ['a subtitle', '--gray-700', '--bg', 'text'],
    ['the score', '--text', '--bg-secondary', 'large'],
    ['a label', '--text-secondary', '--bg-secondary', 'text'],
    ['the registration date', '--gray-700', '--bg-secondary', 'text'],
    ['"Registered on Base Sepolia"', '--on-accent', '--accent-lime', 'text'],
    ['an activity', '--text-secondary', '--bg', 'text'],
    ['a task icon', '--on-accent', '--accent-lime', 'text'],
    ['an agent description', '--gray-700', '--bg-secondary', 'text'],
    ['an agent id', '--accent-blue', '--bg-secondary', 'text'],
    ['"Base L2"', '--accent-blue', '--bg-secondary', 'large'],
    ...(
      [
        ['top', '--accent-lime', '--on-accent', '--text-lime'],
        ['good', '--accent-blue', '--bg-secondary', '--accent-blue'],
        ['fair', '--accent', '--on-accent', '--text-tangerine'],
        ['low', '#ff6b6b', '--on-accent', '--text-red'],
      ] as const
    ).flatMap(([band, fill, ink, text]): Pair[] => [
      [`a ${band} reputation pill`, ink, fill, 'text'],
      [`a ${band} agent initial`, ink, fill, 'large'],
      [`a ${band} agent initial, on lavender`, ink, '--accent-lavender', 'large'],
      [`a ${band} trust mark`, text, '--bg-secondary', 'text'],
    ]),
  ],
};

// The status dots wear a ring of --on-accent: a dot stands out when its fill or its ring does.
const DOT_RING = '--on-accent';
const DOTS: ReadonlyArray<readonly [where: string, fill: string, on: string]> = [
  ['the running dot on the navigation bar', '--accent-lime', '--bg'],
  ['the stopped dot on the navigation bar', '#ff6b6b', '--bg'],
  ['a running gateway', '--accent-lime', '--bg-secondary'],
  ['a stopped gateway', '#ff6b6b', '--bg-secondary'],
  ['a connected server', '--accent-lime', '--bg'],
  ['a connecting server', '#ffd700', '--bg'],
  ['a failed server', '#ff6b6b', '--bg'],
  ['a server in another state', '--text-secondary', '--bg'],
  ['a successful activity', '--accent-lime', '--bg-secondary'],
  ['a failed activity', '#ff6b6b', '--bg-secondary'],
  ['a pending activity', '--accent-blue', '--bg-secondary'],
  ['an activity to note', '--accent', '--bg-secondary'],
  ['a changed file', '--accent', '--bg'],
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
