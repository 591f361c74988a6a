// Lint rules that catch real faults, not matters of style (the formatter owns the layout):
// the rules of hooks, dependencies missing from a hook, unused names, promises that nobody
// awaits or catches, and imports that run from one view into another.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Each view owns its folder; what two views use lives in ui/ (controls), api/ (the bridge to the
// back end, the command table and its records) or state/ (theme, agent state), which use no view.
const VIEWS = ['chat', 'dashboard', 'explorer', 'marketplace', 'recipes', 'settings', 'setup'];
const SHARED = ['ui', 'api', 'state'];
const keepsToItself = (folder, others, message) => ({
  files: [`src/${folder}/**`],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          {
            group: others.flatMap((other) => [`../${other}`, `../${other}/*`]),
            message,
          },
        ],
      },
    ],
  },
});

export default defineConfig(
  { ignores: ['dist/'] },
  js.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    plugins: { '@typescript-eslint': tseslint.plugin, 'react-hooks': reactHooks },
    rules: {
      // The type checker knows every name; these would only misread types, globals and overloads.
      'no-undef': 'off',
      'no-redeclare': 'off',
      'no-unused-vars': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }],
      '@typescript-eslint/no-floating-promises': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    files: ['**/*.{js,mjs}'],
    languageOptions: { globals: globals.node },
  },
  ...VIEWS.map((view) =>
    keepsToItself(
      view,
      ['app', ...VIEWS.filter((other) => other !== view)],
      'A view does not import another view: move what both use to ui/, api/ or state/.',
    ),
  ),
  ...SHARED.map((folder) =>
    keepsToItself(
      folder,
      ['app', ...VIEWS],
      `${folder}/ is shared by the views and imports none of them: move what it needs out of the view.`,
    ),
  ),
);
