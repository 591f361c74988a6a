// The look comparison (support/compare-look.mjs) run as a program over two folders of looks,
// each case one change from the same starting look: what it reports and its exit status.
import '../support/offline.mjs';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

const SCRIPT = path.resolve(import.meta.dirname, '../support/compare-look.mjs');

// An RGB PNG of 40 × 40 white pixels, with the pixels at `dark` ([x, y] pairs) black, or
// `shade` below white.
function png(dark = [], shade = 255) {
  const [width, height] = [40, 40];
  const rows = Buffer.alloc((width * 3 + 1) * height, 0xff);
  for (let y = 0; y < height; y++) rows[y * (width * 3 + 1)] = 0;
  for (const [x, y] of dark) rows.fill(255 - shade, y * (width * 3 + 1) + 1 + x * 3, y * (width * 3 + 1) + 4 + x * 3);
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([length, Buffer.from(type), data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const BODY = '/html/body[1]';
const look = () => ({
  name: 'home',
  common: { color: 'rgb(0, 0, 0)', 'padding-top': '0px' },
  elements: [
    { path: '/html', hint: '', box: [0, 0, 40, 40], style: {} },
    { path: BODY, hint: '', box: [0, 0, 40, 40], style: {} },
    { path: `${BODY}/p[1]`, hint: '"Updated 3 min ago"', text: 'Updated 3 min ago', box: [0, 0, 20, 10], style: {} },
    { path: `${BODY}/button[1]`, hint: '"Save"', text: 'Save', box: [0, 20, 20, 10], style: { 'padding-top': '8px' } },
  ],
});

function folder(root, side, { change = () => {}, dark = [], shade, shot = true }) {
  const dir = path.join(root, side);
  mkdirSync(dir);
  const value = look();
  change(value);
  if (shot) {
    writeFileSync(path.join(dir, 'home.look.json'), JSON.stringify(value));
    writeFileSync(path.join(dir, 'home.png'), png(dark, shade));
  }
  return dir;
}

const button = (value) => value.elements[3];
const stack = (box, style) => ({ path: `${BODY}/div[1]`, live: `${BODY}/div[1]`, hint: '', box, style });
const cases = [
  { what: 'the same look agrees', status: 0, shows: [/✓ home/, /0 of 1 views differ/] },
  {
    what: 'a changed style names the element, the property and both values',
    change: (value) => (button(value).style['padding-top'] = '10px'),
    status: 1,
    shows: [/✗ home/, /\/button\[1\] \("Save"\)\n {4}padding-top: 8px → 10px/],
  },
  {
    what: 'a style that becomes the common one still counts',
    change: (value) => delete button(value).style['padding-top'],
    status: 1,
    shows: [/padding-top: 8px → 0px/],
  },
  { what: 'a box moved by less than half a pixel agrees', change: (value) => (button(value).box[1] = 20.4), status: 0 },
  {
    what: 'a box moved further is shown',
    change: (value) => (button(value).box[1] = 22),
    status: 1,
    shows: [/box: 0,20 20×10 → 0,22 20×10/],
  },
  {
    what: 'an element on one side only is named once, by the top of its subtree',
    change: (value) =>
      value.elements.push(
        { path: `${BODY}/div[1]`, hint: '', box: [0, 30, 5, 5], style: {} },
        { path: `${BODY}/div[1]/span[1]`, hint: '', box: [0, 30, 5, 5], style: {} },
      ),
    status: 1,
    shows: [/only after: \/html\/body\[1\]\/div\[1\]\n/],
    hides: [/span/],
  },
  {
    what: 'pixels that differ where only a text differs agree, and are shown',
    change: (value) => (value.elements[2].text = 'Updated 4 min ago'),
    dark: [
      [3, 3],
      [4, 4],
    ],
    status: 0,
    shows: [/2 pixels differ at 3,3 2×2, where only the text differs: .*"Updated 3 min ago" → "Updated 4 min ago"/],
  },
  {
    what: 'notifications that differ are set aside, with the pixels they cover',
    change: (value) =>
      value.elements.push(
        { path: `${BODY}/div[1]`, live: `${BODY}/div[1]`, hint: '', box: [20, 20, 20, 20], style: {} },
        { path: `${BODY}/div[1]/div[1]`, live: `${BODY}/div[1]`, text: 'Saved', box: [25, 25, 10, 10], style: {} },
      ),
    dark: [[30, 30]],
    status: 0,
    shows: [/notifications differ, not compared: \/html\/body\[1\]\/div\[1\] \[\] → \["Saved"\]/],
    hides: [/only after/],
  },
  {
    what: 'an empty notification stack agrees wherever it waits',
    was: (value) => value.elements.push(stack([30, 30, 0, 0], { top: '30px' })),
    change: (value) => value.elements.push(stack([30, 20, 0, 0], { top: '20px' })),
    status: 0,
    hides: [/notifications/, /only after/],
  },
  { what: 'pixels a few levels apart agree', dark: [[30, 30]], shade: 6, status: 0, hides: [/screenshot/] },
  {
    what: 'pixels that differ elsewhere do not',
    dark: [[30, 30]],
    status: 1,
    shows: [/1 pixels differ at 30,30 1×1\n/],
  },
  { what: 'a view taken on one side only is named', shot: false, status: 1, shows: [/✗ home\n {2}only before/] },
];

for (const { what, status, shows = [], hides = [], was, ...after } of cases) {
  test(what, () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'look-compare-'));
    try {
      const run = spawnSync(
        process.execPath,
        [SCRIPT, folder(root, 'before', { change: was }), folder(root, 'after', after)],
        {
          encoding: 'utf8',
        },
      );
      for (const pattern of shows) assert.match(run.stdout, pattern);
      for (const pattern of hides) assert.doesNotMatch(run.stdout, pattern);
      assert.equal(run.status, status, run.stdout + run.stderr);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
}
