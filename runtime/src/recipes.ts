// Built-in and user recipes. User recipes live in <workspace>/.orvane/recipes.json.
import * as path from 'node:path';
import { BUILTIN_RECIPES, type Recipe, type RecipeInput } from './catalog/recipes';
import { readJson, writeJsonAtomic } from './store';
import { isPlainObject, textOr } from './guards';

function isRecipeList(v: unknown): v is Recipe[] {
  return (
    Array.isArray(v) && v.every((r) => typeof r === 'object' && r !== null && typeof (r as Recipe).name === 'string')
  );
}

export class RecipeBook {
  private readonly file: string;
  private own: Recipe[];

  constructor(private readonly workspace: string) {
    this.file = path.join(workspace, '.orvane', 'recipes.json');
    this.own = readJson(this.file, [], isRecipeList);
  }

  list(): Recipe[] {
    return [...BUILTIN_RECIPES, ...this.own];
  }

  get(name: string): Recipe {
    const r = this.list().find((x) => x.name === name);
    if (!r) throw new Error(`Recipe not found: ${name}`);
    return r;
  }

  // Saves a user recipe, replacing the user's recipe of the same name.
  save(raw: unknown): Recipe {
    const recipe = checkRecipe(raw);
    if (BUILTIN_RECIPES.some((b) => b.name === recipe.name)) {
      throw new Error(`A built-in recipe is named ${recipe.name}; choose another name`);
    }
    const next = this.own.filter((r) => r.name !== recipe.name);
    next.push(recipe);
    writeJsonAtomic(this.file, next);
    this.own = next;
    return recipe;
  }

  delete(name: string): void {
    if (BUILTIN_RECIPES.some((b) => b.name === name)) throw new Error(`Built-in recipes cannot be deleted: ${name}`);
    if (!this.own.some((r) => r.name === name)) throw new Error(`Recipe not found: ${name}`);
    const next = this.own.filter((r) => r.name !== name);
    writeJsonAtomic(this.file, next);
    this.own = next;
  }

  // Writes the recipe as JSON to a file directly inside the workspace folder.
  // Only a bare file name is taken, so an export can never land elsewhere.
  export(name: string, file: string): string {
    const recipe = this.get(name);
    if (file === '' || file === '.' || file === '..' || /[/\\\0]/.test(file) || path.basename(file) !== file) {
      throw new Error(`Export path must be a file name without folders: ${file}`);
    }
    const target = path.join(this.workspace, file);
    writeJsonAtomic(target, recipe);
    return target;
  }
}

// The instructions of a run, with every {{input}} filled in. Missing inputs
// take their default; a required input without a value is refused.
export function prepareRun(recipe: Recipe, given: Record<string, string>): string[] {
  const values: Record<string, string> = {};
  for (const [key, def] of Object.entries(recipe.inputs ?? {})) {
    const v = given[key] ?? (def.default !== undefined ? String(def.default) : '');
    if (def.required && v.trim() === '') throw new Error(`Missing required input: ${key}`);
    values[key] = v;
  }
  for (const [key, v] of Object.entries(given)) if (!(key in values)) values[key] = v;
  return recipe.instructions.map((step) => fillTemplate(step, values));
}

export function fillTemplate(text: string, values: Record<string, string>): string {
  return text.replace(/\{\{\s*([A-Za-z0-9_-]+)\s*\}\}/g, (whole, key: string) => (key in values ? values[key] : whole));
}

function checkRecipe(raw: unknown): Recipe {
  if (!isPlainObject(raw)) throw new Error('A recipe must be a JSON object');
  const r = raw;
  if (typeof r.name !== 'string' || r.name.trim() === '') throw new Error('A recipe needs a `name` text');
  const steps = r.instructions ?? (Array.isArray(r.steps) ? r.steps : undefined);
  if (!Array.isArray(steps) || steps.length === 0 || !steps.every((s) => typeof s === 'string' && s.trim() !== '')) {
    throw new Error('A recipe needs `instructions`: a list of at least one non-empty text');
  }
  const inputs: Record<string, RecipeInput> = {};
  if (r.inputs !== undefined && r.inputs !== null) {
    if (!isPlainObject(r.inputs)) throw new Error('Recipe `inputs` must be an object');
    for (const [key, value] of Object.entries(r.inputs)) {
      const d = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
      const input: RecipeInput = {
        type: typeof d.type === 'string' ? d.type : 'text',
        required: d.required === true,
        description: typeof d.description === 'string' ? d.description : '',
      };
      if (typeof d.default === 'string' || typeof d.default === 'number') input.default = d.default;
      inputs[key] = input;
    }
  }
  return {
    name: r.name,
    icon: textOr(r.icon, '📋'),
    description: textOr(r.description, ''),
    steps: steps.length,
    estimated_time: textOr(r.estimated_time, `${steps.length} min`),
    is_builtin: false,
    inputs,
    instructions: steps as string[],
  };
}
