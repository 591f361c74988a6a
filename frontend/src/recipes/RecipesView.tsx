import { useEffect, useState, type CSSProperties } from 'react';
import { CatalogueDialog, grid, LiftCard, ViewButton } from '../ui/look';
import { useDialog } from '../ui/dialog';
import { errorText, invokeCommand } from '../api/invokeCommand';
import type { Recipe } from '../api/records';
import { SIGNAL_COLORS, useTheme, type Palette } from '../state/theme';
import { LoadingRing, ViewFrame, ViewHeader } from '../ui/ViewFrame';

export interface RecipeProgress {
  step: number;
  total_steps: number;
  status: 'running' | 'completed' | 'error';
  step_name: string;
  output?: unknown;
  error?: string;
}

export const STEP_MS = 1000;

/** The file a recipe is exported to: its name in lower case, each run of white space one "-". */
export const exportFileName = (name: string) => `${name.toLowerCase().replace(/\s+/g, '-')}.json`;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

const outputText = (output: unknown) => (typeof output === 'string' ? output : JSON.stringify(output, null, 2));

export function RecipeCard({
  recipe,
  onRun,
  onExport,
  colors,
}: {
  recipe: Recipe;
  onRun: () => void;
  onExport: () => void;
  colors: Palette;
}) {
  return (
    <LiftCard style={{ gap: 12 }}>
      <article aria-label={recipe.name} style={{ display: 'contents' }}>
        <span style={{ fontSize: 32 }}>{recipe.icon}</span>
        <h3 style={{ fontSize: 18 }}>{recipe.name}</h3>
        <p style={{ fontSize: 14, minHeight: 42, color: colors.textSecondary }}>{recipe.description}</p>
        <p style={{ fontSize: 13, fontWeight: 600 }}>
          {recipe.steps} steps · {recipe.estimated_time}
        </p>
        <div style={{ display: 'flex', gap: 12 }}>
          <ViewButton primary style={{ flex: 1 }} onClick={(e) => (e.stopPropagation(), onRun())}>
            Run Recipe
          </ViewButton>
          <ViewButton onClick={(e) => (e.stopPropagation(), onExport())}>Export</ViewButton>
        </div>
      </article>
    </LiftCard>
  );
}

export function RecipesView() {
  const { colors } = useTheme();
  const dialog = useDialog();
  const [recipes, setRecipes] = useState<Recipe[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<Recipe | null>(null);
  const [open, setOpen] = useState(false);
  const [values, setValues] = useState<Record<string, string | number>>({});
  const [progress, setProgress] = useState<RecipeProgress | null>(null);
  const [running, setRunning] = useState(false);

  useEffect(() => {
    invokeCommand('list_recipes')
      .then(setRecipes)
      .catch((error) => console.error('Failed to load recipes:', error))
      .finally(() => setLoading(false));
  }, []);

  const comingSoon = () => void dialog.alert('Recipe creation coming soon!');

  const openRecipe = async (recipe: Recipe) => {
    setSelected(recipe);
    setOpen(true);
    setValues({});
    setProgress(null);
    try {
      const full = await invokeCommand('get_recipe', { name: recipe.name });
      if (!full) return;
      setSelected(full);
      const defaults: Record<string, string | number> = {};
      for (const [name, input] of Object.entries(full.inputs ?? {}))
        if (input.default !== undefined) defaults[name] = input.default;
      setValues(defaults);
    } catch (error) {
      console.error('Failed to load recipe details:', error);
    }
  };

  const run = async (recipe: Recipe) => {
    const total = recipe.steps;
    const at = (step: number, step_name: string, more: Partial<RecipeProgress> = {}) =>
      setProgress({ step, total_steps: total, status: 'running', step_name, ...more });
    setRunning(true);
    at(0, 'Starting...');
    let step = 0;
    try {
      for (step = 1; step <= total; step++) {
        at(step, `Step ${step}/${total}`);
        if (step < total) {
          await sleep(STEP_MS);
          continue;
        }
        // The back end takes every input as a text.
        const inputs = Object.fromEntries(Object.entries(values).map(([k, v]) => [k, String(v)]));
        const output = await invokeCommand('run_recipe', { name: recipe.name, inputs });
        at(total, 'Completed', { status: 'completed', output });
      }
    } catch (error) {
      // The back end rejects with its error text; show it rather than hide the reason.
      at(Math.min(step, total), 'Error', { status: 'error', error: errorText(error) || 'Recipe execution failed' });
    } finally {
      setRunning(false);
    }
  };

  const exportRecipe = async (recipe: Recipe) => {
    const path = exportFileName(recipe.name);
    try {
      await invokeCommand('export_recipe', { name: recipe.name, path });
      void dialog.alert(`Recipe exported to ${path}`);
    } catch (error) {
      console.error('Failed to export recipe:', error);
      void dialog.alert('Failed to export recipe. Please try again.');
    }
  };

  const close = () => {
    setOpen(false);
    setProgress(null);
  };

  const builtIn = recipes.filter((r) => r.is_builtin === true);
  const mine = recipes.filter((r) => r.is_builtin !== true);
  const cards = (list: Recipe[]) => (
    <div style={grid(340, 20)}>
      {list.map((r) => (
        <RecipeCard
          key={r.name}
          recipe={r}
          colors={colors}
          onRun={() => openRecipe(r)}
          onExport={() => exportRecipe(r)}
        />
      ))}
    </div>
  );
  const sectionTitle: CSSProperties = { fontSize: 24, marginBottom: 16 };
  const box: CSSProperties = {
    padding: 16,
    background: colors.bg,
    border: `2px solid ${colors.border}`,
    borderRadius: 'var(--radius-card)',
    marginBottom: 16,
  };
  const inputs = Object.entries(selected?.inputs ?? {});

  return (
    <ViewFrame>
      <ViewHeader title="Recipes" subtitle="Browse, run, and manage automation recipes">
        <ViewButton primary onClick={comingSoon}>
          + Create Recipe
        </ViewButton>
      </ViewHeader>

      {loading ? (
        <LoadingRing />
      ) : (
        <>
          {builtIn.length > 0 && (
            <section aria-label="Built-in Recipes" style={{ marginBottom: 48 }}>
              <h2 style={sectionTitle}>Built-in Recipes</h2>
              {cards(builtIn)}
            </section>
          )}
          <section aria-label="My Recipes">
            <h2 style={sectionTitle}>My Recipes</h2>
            {mine.length > 0 ? (
              cards(mine)
            ) : (
              <LiftCard style={{ alignItems: 'center', gap: 16, padding: 60, textAlign: 'center' }}>
                <span style={{ fontSize: 48 }}>📋</span>
                <p style={{ fontSize: 16, color: colors.textSecondary }}>You haven&apos;t created any recipes yet.</p>
                <button
                  type="button"
                  onClick={comingSoon}
                  style={{
                    padding: '10px 20px',
                    borderRadius: 'var(--radius-card)',
                    border: `2px solid ${colors.border}`,
                    background: colors.accentBlue,
                    color: colors.bgCard,
                    fontFamily: 'var(--font-body)',
                    fontSize: 14,
                    fontWeight: 600,
                    cursor: 'pointer',
                  }}
                >
                  Create Your First Recipe
                </button>
              </LiftCard>
            )}
          </section>
        </>
      )}

      {open && selected && (
        <CatalogueDialog
          item={selected}
          nameSize={24}
          descriptionSize={14}
          maxWidth={700}
          closable={!running}
          onClose={close}
          footer={
            !progress ? (
              <>
                <ViewButton onClick={close}>Cancel</ViewButton>
                <ViewButton primary onClick={() => run(selected)}>
                  Run Recipe
                </ViewButton>
              </>
            ) : progress.status !== 'running' ? (
              <ViewButton primary onClick={close}>
                Close
              </ViewButton>
            ) : null
          }
        >
          {!progress && inputs.length > 0 && (
            <section>
              <h3 style={{ fontSize: 16, marginBottom: 16 }}>Input Parameters</h3>
              {inputs.map(([name, input]) => (
                <div key={name} style={{ marginBottom: 16 }}>
                  <label
                    htmlFor={`input-${name}`}
                    style={{ display: 'block', fontSize: 13, fontWeight: 600, marginBottom: 6 }}
                  >
                    {name} {input.required && <span style={{ color: 'var(--text-tangerine)' }}>*</span>}
                  </label>
                  <input
                    id={`input-${name}`}
                    type={input.type === 'number' ? 'number' : 'text'}
                    placeholder={input.description}
                    value={values[name] ?? ''}
                    onChange={(e) => {
                      const text = e.target.value;
                      setValues(({ [name]: _, ...rest }) =>
                        text === '' ? rest : { ...rest, [name]: input.type === 'number' ? Number(text) : text },
                      );
                    }}
                  />
                  <p style={{ fontSize: 12, marginTop: 4, color: colors.textSecondary }}>{input.description}</p>
                </div>
              ))}
            </section>
          )}
          {progress && (
            <section>
              <h3 style={{ fontSize: 16, marginBottom: 16 }}>Execution Progress</h3>
              <div style={box}>
                <div
                  style={{
                    display: 'flex',
                    justifyContent: 'space-between',
                    fontSize: 13,
                    fontWeight: 600,
                    marginBottom: 8,
                  }}
                >
                  <span data-testid="step-name">{progress.step_name}</span>
                  <span data-testid="step-count">
                    {progress.step} / {progress.total_steps}
                  </span>
                </div>
                <div
                  style={{
                    height: 8,
                    background: colors.bgCard,
                    border: `2px solid ${colors.border}`,
                    borderRadius: 4,
                    overflow: 'hidden',
                  }}
                >
                  <div
                    data-testid="progress-bar"
                    style={{
                      height: '100%',
                      width: `${progress.total_steps ? (progress.step / progress.total_steps) * 100 : 0}%`,
                      background: progress.status === 'error' ? SIGNAL_COLORS.red : colors.accentBlue,
                      transition: 'width 0.3s ease',
                    }}
                  />
                </div>
              </div>
              {progress.output != null && progress.output !== '' && (
                <div style={box}>
                  <strong>Output:</strong>
                  <pre
                    style={{
                      fontFamily: 'var(--font-mono)',
                      fontSize: 13,
                      color: colors.textSecondary,
                      whiteSpace: 'pre-wrap',
                    }}
                  >
                    {outputText(progress.output)}
                  </pre>
                </div>
              )}
              {progress.error && (
                <div
                  role="alert"
                  style={{
                    ...box,
                    background: 'var(--error-wash)',
                    border: '2px solid var(--red)',
                    color: 'var(--error-ink)',
                  }}
                >
                  <strong>Error:</strong> <span style={{ fontFamily: 'var(--font-mono)' }}>{progress.error}</span>
                </div>
              )}
              {progress.status === 'running' && (
                <div style={{ display: 'flex', alignItems: 'center', gap: 12, fontSize: 14, fontWeight: 600 }}>
                  <div className="loading" style={{ width: 20, height: 20 }} />
                  Recipe is running...
                </div>
              )}
            </section>
          )}
        </CatalogueDialog>
      )}
    </ViewFrame>
  );
}
