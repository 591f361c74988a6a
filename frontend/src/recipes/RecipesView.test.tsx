import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { userEvent } from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { answerCommands, fails, held, type Answer, type BackendCall } from '../test/backend';
import { renderAt } from '../test/render';
import { exportFileName, RecipesView } from './RecipesView';

vi.mock('../api/invokeCommand', async (original) => ({
  ...(await original<typeof import('../api/invokeCommand')>()),
  invokeCommand: vi.fn(),
}));

const recipe = (name: string, steps: number, is_builtin: boolean) => ({
  name,
  icon: '🔍',
  description: `${name} description`,
  steps,
  estimated_time: `${steps} min`,
  is_builtin,
});

const BRIEF = {
  ...recipe('Research Brief', 3, true),
  instructions: ['a', 'b', 'c'],
  inputs: {
    topic: { type: 'text', required: true, description: 'The topic to research' },
    points: { type: 'number', required: false, description: 'How many key points', default: 5 },
  },
};

const RECIPES = [
  recipe('Research Brief', 3, true),
  recipe('My  Weekly   Digest', 1, false),
  recipe('Daily Report', 2, true),
];

const BACKEND: Record<string, Answer> = {
  list_recipes: RECIPES,
  get_recipe: ({ name }: Record<string, unknown>) =>
    name === 'Research Brief' ? BRIEF : RECIPES.find((r) => r.name === name),
  run_recipe: null,
  export_recipe: null,
};

let calls: BackendCall[] = [];
const argsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const section = (name: string) => within(screen.getByRole('region', { name }));
const namesIn = (name: string) =>
  section(name)
    .queryAllByRole('article')
    .map((a) => a.getAttribute('aria-label'));

async function openRecipes(overrides: Record<string, Answer> = {}) {
  calls = answerCommands({ ...BACKEND, ...overrides });
  renderAt(<RecipesView />, '/recipes');
  await waitFor(() => expect(screen.queryByRole('progressbar')).not.toBeInTheDocument());
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('recipe list', () => {
  const user = userEvent.setup({ delay: null });

  it('puts the built-in recipes first and the others under "My Recipes", in list order', async () => {
    await openRecipes();
    expect(namesIn('Built-in Recipes')).toEqual(['Research Brief', 'Daily Report']);
    expect(namesIn('My Recipes')).toEqual(['My  Weekly   Digest']);
    expect(within(screen.getByRole('article', { name: 'Research Brief' })).getByText('3 steps · 3 min')).toBeVisible();
  });

  it('leaves out the built-in section when no recipe is built in', async () => {
    await openRecipes({ list_recipes: RECIPES.map((r) => ({ ...r, is_builtin: false })) });
    expect(screen.queryByRole('region', { name: 'Built-in Recipes' })).toBeNull();
    expect(namesIn('My Recipes')).toHaveLength(3);
  });

  it('shows only the empty "My Recipes" card when the recipes cannot be loaded', async () => {
    await openRecipes({ list_recipes: fails('Agent not running') });
    expect(screen.queryByRole('region', { name: 'Built-in Recipes' })).toBeNull();
    expect(section('My Recipes').getByText("You haven't created any recipes yet.")).toBeVisible();
    await user.click(screen.getByRole('button', { name: 'Create Your First Recipe' }));
    expect(await screen.findByRole('alertdialog', { name: 'Recipe creation coming soon!' })).toBeVisible();
  });

  it.each([
    ['Daily Report', 'daily-report.json'],
    ['My  Weekly   Digest', 'my-weekly-digest.json'],
    ['Tab\tand\nline', 'tab-and-line.json'],
  ])('exports %j to %s', (name, file) => {
    expect(exportFileName(name)).toBe(file);
  });

  it('exports a recipe under its file name and says where', async () => {
    await openRecipes();
    await user.click(
      within(screen.getByRole('article', { name: 'My Weekly Digest' })).getByRole('button', { name: 'Export' }),
    );
    expect(await screen.findByRole('alertdialog', { name: 'Recipe exported to my-weekly-digest.json' })).toBeVisible();
    expect(argsOf('export_recipe')).toEqual([{ name: 'My  Weekly   Digest', path: 'my-weekly-digest.json' }]);
  });

  it('tells a failed export in a page dialog', async () => {
    await openRecipes({ export_recipe: fails('Agent not running') });
    await user.click(
      within(screen.getByRole('article', { name: 'Daily Report' })).getByRole('button', { name: 'Export' }),
    );
    expect(
      await screen.findByRole('alertdialog', { name: 'Failed to export recipe. Please try again.' }),
    ).toBeVisible();
  });

  it('asks for the inputs with their defaults and closes with Cancel', async () => {
    await openRecipes();
    await user.click(
      within(screen.getByRole('article', { name: 'Research Brief' })).getByRole('button', { name: 'Run Recipe' }),
    );
    const dialog = within(screen.getByRole('dialog', { name: 'Research Brief' }));
    expect(await dialog.findByText('Input Parameters')).toBeVisible();
    expect(dialog.getByLabelText('topic *')).toHaveAttribute('placeholder', 'The topic to research');
    expect(dialog.getByLabelText('points')).toHaveAttribute('type', 'number');
    expect(dialog.getByLabelText('points')).toHaveValue(5);
    await user.click(dialog.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps the card recipe with no inputs when its details cannot be loaded', async () => {
    await openRecipes({ get_recipe: fails('Recipe not found') });
    await user.click(
      within(screen.getByRole('article', { name: 'Research Brief' })).getByRole('button', { name: 'Run Recipe' }),
    );
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('Failed to load recipe details:', 'Recipe not found'),
    );
    const dialog = within(screen.getByRole('dialog', { name: 'Research Brief' }));
    expect(dialog.queryByText('Input Parameters')).toBeNull();
    expect(dialog.getByRole('button', { name: 'Run Recipe' })).toBeVisible();
  });
});

describe('recipe run', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
  const stepName = () => screen.getByTestId('step-name').textContent;
  const stepCount = () => screen.getByTestId('step-count').textContent;
  const runs = () => argsOf('run_recipe');

  async function startRun(overrides: Record<string, Answer> = {}, name = 'Research Brief') {
    vi.useFakeTimers();
    calls = answerCommands({ ...BACKEND, ...overrides });
    renderAt(<RecipesView />, '/recipes');
    await flush();
    fireEvent.click(within(screen.getByRole('article', { name })).getByRole('button', { name: 'Run Recipe' }));
    await flush();
    return within(screen.getByRole('dialog', { name }));
  }

  it('shows each step for a second and runs the recipe, inputs as texts, only at the last one', async () => {
    const answer = held('Brief written');
    const dialog = await startRun({ run_recipe: answer.answer });
    fireEvent.change(dialog.getByLabelText('topic *'), { target: { value: 'tides' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Run Recipe' }));
    expect(stepName()).toBe('Step 1/3');
    expect(stepCount()).toBe('1 / 3');
    expect(dialog.getByText('Recipe is running...')).toBeVisible();
    expect(dialog.queryByRole('button')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(stepName()).toBe('Step 1/3');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(stepName()).toBe('Step 2/3');
    expect(runs()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(stepName()).toBe('Step 3/3');
    expect(runs()).toEqual([{ name: 'Research Brief', inputs: { topic: 'tides', points: '5' } }]);
    fireEvent.click(document.querySelector('[style*="rgba(0, 0, 0, 0.5)"]')!);
    expect(screen.getByRole('dialog')).toBeVisible();
    answer.release();
    await flush();
    expect(stepName()).toBe('Completed');
    expect(stepCount()).toBe('3 / 3');
    expect(screen.getByTestId('progress-bar')).toHaveStyle({ width: '100%' });
    expect(dialog.getByText('Brief written')).toBeVisible();
    expect(dialog.queryByText('Recipe is running...')).toBeNull();
    fireEvent.click(dialog.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows "Starting..." and sends nothing for a recipe without steps', async () => {
    const dialog = await startRun({ get_recipe: { ...RECIPES[2], steps: 0 } }, 'Daily Report');
    fireEvent.click(dialog.getByRole('button', { name: 'Run Recipe' }));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(stepName()).toBe('Starting...');
    expect(stepCount()).toBe('0 / 0');
    expect(runs()).toEqual([]);
    fireEvent.click(dialog.getByRole('button', { name: 'Close dialog' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('ends a rejected run with the error box and a red bar at the step it reached', async () => {
    const dialog = await startRun({ run_recipe: fails('Agent not running') }, 'My Weekly Digest');
    fireEvent.click(dialog.getByRole('button', { name: 'Run Recipe' }));
    await flush();
    expect(stepName()).toBe('Error');
    expect(stepCount()).toBe('1 / 1');
    expect(screen.getByTestId('progress-bar')).toHaveStyle({ background: 'var(--red)' });
    expect(within(dialog.getByRole('alert')).getByText('Agent not running')).toBeVisible();
    expect(dialog.getByRole('button', { name: 'Close' })).toBeVisible();
  });

  it('stops the count at the step the agent says failed', async () => {
    const dialog = await startRun({ run_recipe: fails('Step 1/3 failed: Model request to anthropic failed: 401') });
    fireEvent.change(dialog.getByLabelText('topic *'), { target: { value: 'tides' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Run Recipe' }));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(stepName()).toBe('Error');
    expect(stepCount()).toBe('1 / 3');
    expect(
      within(dialog.getByRole('alert')).getByText('Step 1/3 failed: Model request to anthropic failed: 401'),
    ).toBeVisible();
  });

  it('sends a cleared number field as no input rather than a hidden zero', async () => {
    const dialog = await startRun({}, 'Research Brief');
    fireEvent.change(dialog.getByLabelText('points'), { target: { value: '' } });
    fireEvent.change(dialog.getByLabelText('topic *'), { target: { value: 'x' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Run Recipe' }));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(runs()).toEqual([{ name: 'Research Brief', inputs: { topic: 'x' } }]);
  });
});
