import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The page is served by the desktop shell from its stored files under a strict
// content security policy: one module script (admitted by its hash), one
// stylesheet, no inline script. So the build makes exactly one script bundle and
// one stylesheet, and leaves out the module-preload helper, which would only
// matter for split chunks.
export default defineConfig({
  plugins: [react()],
  build: {
    target: 'es2022',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    // Tests read the real stylesheet's palettes, and the stylesheets of the views whose tests
    // check a look their state gives (a busy button, a failed run's bar); others stay unprocessed.
    css: { include: [/styles\.css/, /marketplace\.css/, /recipes\.css/] },
    restoreMocks: true,
    // Generous, so that a busy machine slows the suite down without failing it.
    testTimeout: 30_000,
  },
});
