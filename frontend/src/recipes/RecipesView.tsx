import { useEffect, useState } from 'react';
import { CatalogueDialog, LiftCard, ViewButton } from '../ui/look';
import { useDialog } from '../ui/dialog';
import { errorText, invokeCommand } from '../api/invokeCommand';
import type { Recipe } from '../api/records';
import { LoadingRing, ViewFrame, ViewHeader } from '../ui/ViewFrame';
import './recipes.css';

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

/** The step a failed run stopped at, when the agent's error names it ("Step 1/2 failed: ..."). */
export const failedStep = (error: string) => {
  const named = /^Step (\d+)\/\d+ failed: /.exec(error);
  return named ? Number(named[1]) : undefined;
};

const outputText = (output: unknown) => (typeof output === 'string' ? output : JSON.stringify(output, null, 2));

export function RecipeCard({ recipe, onRun, onExport }: { recipe: Recipe; onRun: () => void; onExport: () => void }) {
  return (
    <LiftCard style={{ gap: 12 }}>
      <article aria-label={recipe.name} className="recipe-card">
        <span className="recipe-icon">{recipe.icon}</span>
        <h3 className="recipe-name">{recipe.name}</h3>
        <p className="recipe-description">{recipe.description}</p>
        <p className="recipe-counts">
          {recipe.steps} steps · {recipe.estimated_time}
        </p>
        <div className="recipe-actions">
          <ViewButton primary className="recipe-grow" onClick={(e) => (e.stopPropagation(), onRun())}>
            Run Recipe
          </ViewButton>
          <ViewButton onClick={(e) => (e.stopPropagation(), onExport())}>Export</ViewButton>
        </div>
      </article>
    </LiftCard>
  );
}

/** A run's progress: the step it is at with a bar, then what it answered or why it failed. */
function RunProgress({ progress }: { progress: RecipeProgress }) {
  const failed = progress.status === 'error';
  return (
    <section>
      <h3 className="recipe-dialog-title">Execution Progress</h3>
      <div className="recipe-box">
        <div className="recipe-step">
          <span data-testid="step-name">{progress.step_name}</span>
          <span data-testid="step-count">
            {progress.step} / {progress.total_steps}
          </span>
        </div>
        <div className="recipe-track">
          <div
            data-testid="progress-bar"
            className={failed ? 'recipe-bar recipe-bar-failed' : 'recipe-bar'}
            style={{ width: `${progress.total_steps ? (progress.step / progress.total_steps) * 100 : 0}%` }}
          />
        </div>
      </div>
      {progress.output != null && progress.output !== '' && (
        <div className="recipe-box">
          <strong>Output:</strong>
          <pre className="recipe-output">{outputText(progress.output)}</pre>
        </div>
      )}
      {progress.error && (
        <div role="alert" className="recipe-box recipe-failure">
          <strong>Error:</strong> <span className="recipe-error-text">{progress.error}</span>
        </div>
      )}
      {progress.status === 'running' && (
        <div className="recipe-running">
          <div className="loading recipe-spinner" />
          Recipe is running...
        </div>
      )}
    </section>
  );
}

export function RecipesView() {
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
      const text = errorText(error) || 'Recipe execution failed';
      at(Math.min(failedStep(text) ?? step, total), 'Error', { status: 'error', error: text });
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
    <div className="recipe-cards">
      {list.map((r) => (
        <RecipeCard key={r.name} recipe={r} onRun={() => openRecipe(r)} onExport={() => exportRecipe(r)} />
      ))}
    </div>
  );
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
            <section aria-label="Built-in Recipes" className="recipe-builtin">
              <h2 className="recipe-section-title">Built-in Recipes</h2>
              {cards(builtIn)}
            </section>
          )}
          <section aria-label="My Recipes">
            <h2 className="recipe-section-title">My Recipes</h2>
            {mine.length > 0 ? (
              cards(mine)
            ) : (
              <LiftCard style={{ alignItems: 'center', gap: 16, padding: 60, textAlign: 'center' }}>
                <span className="recipe-none-mark">📋</span>
                <p className="recipe-none-text">You haven&apos;t created any recipes yet.</p>
                <button type="button" className="recipe-create-first" onClick={comingSoon}>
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
              <h3 className="recipe-dialog-title">Input Parameters</h3>
              {inputs.map(([name, input]) => (
                <div key={name} className="recipe-input">
                  <label htmlFor={`input-${name}`} className="recipe-input-label">
                    {name} {input.required && <span className="recipe-required">*</span>}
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
                  <p className="recipe-input-help">{input.description}</p>
                </div>
              ))}
            </section>
          )}
          {progress && <RunProgress progress={progress} />}
        </CatalogueDialog>
      )}
    </ViewFrame>
  );
}
