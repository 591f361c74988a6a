import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Role queries find only what the user sees: an element hidden by itself or by an
// ancestor (`hidden`, `display: none`, `visibility: hidden`) is not found.
configure({ asyncUtilTimeout: 5000 });

// jsdom lays nothing out, and has no scrolling into view; the page calls it all the same.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
});
