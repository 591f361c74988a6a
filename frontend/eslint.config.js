// Lint rules that catch real faults, not matters of style (the formatter owns the layout):
// the rules of hooks, dependencies missing from a hook, unused names, promises that nobody
// awaits or catches, and imports that run from one view into another.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Each view owns its folder; what two views use lives in shared/, which uses no view.
const VIEWS = ['chat', 'dashboard', 'explorer', 'marketplace', 'recipes', 'settings', 'setup'];
const keepsToItself = (folder, others) => ({
  files: [`src/${folder}/**`],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: [
          {
            group: others.flatMap((other) => [`../${other}`, `../${other}/*`]),
            message: 'A view does not import another view, and shared/ imports none: move what both use to shared/.',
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
  ...VIEWS.map((view) => keepsToItself(view, ['app', ...VIEWS.filter((other) => other !== view)])),
  keepsToItself('shared', ['app', ...VIEWS]),
);
