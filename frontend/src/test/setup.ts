import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Role queries skip the costly visibility check of every ancestor; the views
// under test hide nothing that a query could wrongly find.
configure({ defaultHidden: true, asyncUtilTimeout: 5000 });

// jsdom lays nothing out, and has no scrolling into view; the page calls it all the same.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
});
