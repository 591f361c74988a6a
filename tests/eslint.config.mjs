// Lint rules for the tests and the benchmarks that catch real faults, not matters of style
// (the formatter owns the layout): unused names, undefined names and the recommended checks.
// Run from the repository root (`npm run lint` here does), since it covers tests/ and bench/.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import globals from 'globals';

export default defineConfig(
  { ignores: ['**/node_modules/', 'tests/fixtures/'] },
  {
    files: ['tests/**/*.{js,mjs}', 'bench/**/*.{js,mjs}'],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node, sourceType: 'module' },
  },
  // The benchmarks without an extension are CommonJS scripts started through their #! line.
  {
    files: ['bench/!(*.*)'],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node, sourceType: 'commonjs' },
  },
);
