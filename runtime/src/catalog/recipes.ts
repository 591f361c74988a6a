export interface RecipeInput {
  type: string;
  required: boolean;
  description: string;
  default?: string | number;
}

export interface Recipe {
  name: string;
  icon: string;
  description: string;
  // The number of instructions, as the recipes view shows it.
  steps: number;
  estimated_time: string;
  is_builtin: boolean;
  inputs: Record<string, RecipeInput>;
  // Each instruction is one agent turn; {{name}} is replaced by that input.
  instructions: string[];
}

function builtin(r: Omit<Recipe, 'steps' | 'is_builtin'>): Recipe {
  return { ...r, steps: r.instructions.length, is_builtin: true };
}

export const BUILTIN_RECIPES: Recipe[] = [
  builtin({
    name: 'Daily Briefing',
    icon: '📰',
    description: 'A short plan for the day around what matters most.',
    estimated_time: '1 min',
    inputs: {
      focus: { type: 'text', required: false, description: 'What the day should focus on', default: 'my work' },
    },
    instructions: [
      'List what I should focus on today regarding {{focus}}.',
      'Turn that into a short plan for the day with time blocks.',
    ],
  }),
  builtin({
    name: 'Workspace Overview',
    icon: '🗂️',
    description: 'Look through the workspace folder and suggest how to organise it.',
    estimated_time: '2 min',
    inputs: {},
    instructions: [
      'List the files in my workspace folder, using the file tools when you have them.',
      'Summarise what the workspace holds and suggest how to organise it.',
    ],
  }),
  builtin({
    name: 'Research Brief',
    icon: '🔍',
    description: 'Research a topic and write a one-page brief.',
    estimated_time: '3 min',
    inputs: {
      topic: { type: 'text', required: true, description: 'The topic to research' },
      points: { type: 'number', required: false, description: 'How many key points to find', default: 3 },
    },
    instructions: [
      'Research {{topic}} and list the {{points}} most important points.',
      'Write a one-page brief on {{topic}} from those points.',
    ],
  }),
];
