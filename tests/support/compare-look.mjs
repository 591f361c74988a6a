#!/usr/bin/env node
// Compares two folders of looks (look.mjs: ORVANE_LOOK_DIR=<folder> for the window tests) and
// prints, per view, every computed style that differs, every box that moved or changed size
// by more than half a pixel, the elements found on one side only, and how many pixels of
// the still screenshots differ. Exits 0 when everything agrees, 1 when anything differs.
//
//   node tests/support/compare-look.mjs /work/look/before /work/look/after
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { decodePng } from './png.mjs';

const SUFFIX = '.look.json';

function views(folder) {
  return readdirSync(folder)
    .filter((file) => file.endsWith(SUFFIX))
    .map((file) => file.slice(0, -SUFFIX.length));
}

// Each element's full style and box, by path.
function readLook(folder, name) {
  const look = JSON.parse(readFileSync(path.join(folder, name + SUFFIX), 'utf8'));
  return new Map(look.elements.map((e) => [e.path, { ...e, style: { ...look.common, ...e.style } }]));
}

function pixelsApart(before, after) {
  if (!existsSync(before) || !existsSync(after)) return 'a screenshot is missing';
  const [a, b] = [decodePng(readFileSync(before)), decodePng(readFileSync(after))];
  if (a.width !== b.width || a.height !== b.height) return `${a.width}×${a.height} against ${b.width}×${b.height}`;
  let count = 0;
  const [low, high] = [
    [a.width, a.height],
    [-1, -1],
  ];
  for (let i = 0, j = 0; i < a.width * a.height; i++, j += b.channels) {
    const k = i * a.channels;
    if (a.pixels[k] !== b.pixels[j] || a.pixels[k + 1] !== b.pixels[j + 1] || a.pixels[k + 2] !== b.pixels[j + 2]) {
      count++;
      const [x, y] = [i % a.width, Math.floor(i / a.width)];
      [low[0], low[1], high[0], high[1]] = [
        Math.min(low[0], x),
        Math.min(low[1], y),
        Math.max(high[0], x),
        Math.max(high[1], y),
      ];
    }
  }
  const within = `${low[0]},${low[1]} ${high[0] - low[0] + 1}×${high[1] - low[1] + 1}`;
  return count === 0 ? '' : `${count} pixels differ, within ${within}`;
}

const label = (e) => (e.hint ? `${e.path} (${e.hint})` : e.path);
const showBox = (box) => `${box[0]},${box[1]} ${box[2]}×${box[3]}`;

// Lines for one element present on both sides.
function elementLines(a, b) {
  const lines = [];
  for (const name of new Set([...Object.keys(a.style), ...Object.keys(b.style)])) {
    if (a.style[name] !== b.style[name])
      lines.push(`    ${name}: ${a.style[name] ?? '(none)'} → ${b.style[name] ?? '(none)'}`);
  }
  if (a.box && b.box && a.box.some((v, i) => Math.abs(v - b.box[i]) > 0.5)) {
    lines.push(`    box: ${showBox(a.box)} → ${showBox(b.box)}`);
  }
  return lines;
}

// The elements of `from` missing in `to`, each subtree named by its top only.
function onlyIn(from, to, side) {
  const missing = [...from.keys()].filter((p) => !to.has(p));
  return missing
    .filter((p) => !missing.some((top) => top !== p && p.startsWith(top) && /^[/:]/.test(p.slice(top.length))))
    .map((p) => `  only ${side}: ${label(from.get(p))}`);
}

function compareView(beforeDir, afterDir, name) {
  const [before, after] = [readLook(beforeDir, name), readLook(afterDir, name)];
  const lines = [...onlyIn(before, after, 'before'), ...onlyIn(after, before, 'after')];
  for (const [where, a] of before) {
    const b = after.get(where);
    const found = b ? elementLines(a, b) : [];
    if (found.length) lines.push(`  ${label(a)}`, ...found);
  }
  const pixels = pixelsApart(path.join(beforeDir, `${name}.png`), path.join(afterDir, `${name}.png`));
  if (pixels) lines.push(`  screenshot: ${pixels}`);
  return lines;
}

const [beforeDir, afterDir] = process.argv.slice(2);
if (!beforeDir || !afterDir) {
  console.error('usage: compare-look.mjs <before-folder> <after-folder>');
  process.exit(2);
}
const [beforeViews, afterViews] = [views(beforeDir), views(afterDir)];
let differing = 0;
for (const name of [...new Set([...beforeViews, ...afterViews])].sort()) {
  const lines = !afterViews.includes(name)
    ? ['  only before']
    : !beforeViews.includes(name)
      ? ['  only after']
      : compareView(beforeDir, afterDir, name);
  if (lines.length) differing++;
  console.log(lines.length ? `✗ ${name}\n${lines.join('\n')}` : `✓ ${name}`);
}
console.log(`${differing} of ${new Set([...beforeViews, ...afterViews]).size} views differ`);
process.exit(differing === 0 ? 0 : 1);
