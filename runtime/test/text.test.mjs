import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const { head, tail } = createRequire(import.meta.url)('../dist/text.js');

test('cuts a text by length without splitting an emoji', () => {
  const cases = [
    { what: 'a cut after a whole emoji', cut: () => head('ab😀c', 4), gives: 'ab😀' },
    { what: 'a cut inside an emoji from the front', cut: () => head('ab😀c', 3), gives: 'ab' },
    { what: 'a short text from the front', cut: () => head('ab😀', 9), gives: 'ab😀' },
    { what: 'a cut before a whole emoji', cut: () => tail('a😀bc', 4), gives: '😀bc' },
    { what: 'a cut inside an emoji from the back', cut: () => tail('a😀bc', 3), gives: 'bc' },
    { what: 'a short text from the back', cut: () => tail('😀b', 9), gives: '😀b' },
  ];
  for (const c of cases) assert.equal(c.cut(), c.gives, c.what);
});
