#!/usr/bin/env node
// Compares two folders of looks (look.mjs: ORVANE_LOOK_DIR=<folder> for the window tests) and
// prints, per view, every computed style that differs, every box that moved or changed size
// by more than half a pixel, the elements found on one side only, and the places where the
// still screenshots differ (by more than compositing's rounding). Notifications that differ,
// and a place where only an element's text differs (a time, an id), are shown but agree: they
// follow the run, not the look. Anything else differing makes the exit status 1; all agreeing, 0.
//
//   node tests/support/compare-look.mjs /work/look/before /work/look/after
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { decodePng } from './png.mjs';

const SUFFIX = '.look.json';
// Differing pixels closer than this are one place.
const CELL = 16;
// A pixel whose channels differ by this much or less is the same colour composited another
// way (a fixed bar painted in a layer of its own or not, as the run happens to go), not a change.
const FAINT = 8;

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

const label = (e) => (e.hint ? `${e.path} (${e.hint})` : e.path);
const showBox = ([x, y, w, h]) => `${x},${y} ${w}×${h}`;

// The places where two screenshots differ, each as its box [x, y, w, h] and its pixel count:
// the differing pixels gathered into cells, touching cells joined.
function differingPlaces(a, b) {
  const cells = new Map();
  for (let i = 0; i < a.width * a.height; i++) {
    const [p, q] = [i * a.channels, i * b.channels];
    if ([0, 1, 2].every((c) => Math.abs(a.pixels[p + c] - b.pixels[q + c]) <= FAINT)) continue;
    const [x, y] = [i % a.width, Math.floor(i / a.width)];
    const key = `${Math.floor(x / CELL)},${Math.floor(y / CELL)}`;
    const cell = cells.get(key) ?? { left: x, top: y, right: x, bottom: y, count: 0 };
    Object.assign(cell, {
      left: Math.min(cell.left, x),
      top: Math.min(cell.top, y),
      right: Math.max(cell.right, x),
      bottom: Math.max(cell.bottom, y),
      count: cell.count + 1,
    });
    cells.set(key, cell);
  }
  const places = [];
  for (const start of cells.keys()) {
    if (!cells.has(start)) continue;
    const place = { left: Infinity, top: Infinity, right: -1, bottom: -1, count: 0 };
    for (const queue = [start]; queue.length;) {
      const key = queue.pop();
      const cell = cells.get(key);
      if (!cell) continue;
      cells.delete(key);
      place.left = Math.min(place.left, cell.left);
      place.top = Math.min(place.top, cell.top);
      place.right = Math.max(place.right, cell.right);
      place.bottom = Math.max(place.bottom, cell.bottom);
      place.count += cell.count;
      const [cx, cy] = key.split(',').map(Number);
      for (const dx of [-1, 0, 1]) for (const dy of [-1, 0, 1]) queue.push(`${cx + dx},${cy + dy}`);
    }
    const box = [place.left, place.top, place.right - place.left + 1, place.bottom - place.top + 1];
    places.push({ box, count: place.count });
  }
  return places;
}

const overlaps = (p, q) => p[0] < q[0] + q[2] && q[0] < p[0] + p[2] && p[1] < q[1] + q[3] && q[1] < p[1] + p[3];

// Lines for the screenshots, and whether any place differs for more than `explained` tells
// (a list of { box, why }: what is known to differ there).
function screenshotLines(beforeDir, afterDir, name, explained) {
  const files = [beforeDir, afterDir].map((folder) => path.join(folder, `${name}.png`));
  if (!files.every(existsSync)) return { lines: ['  screenshot: missing on one side'], differs: true };
  const [a, b] = files.map((file) => decodePng(readFileSync(file)));
  if (a.width !== b.width || a.height !== b.height) {
    return { lines: [`  screenshot: ${a.width}×${a.height} → ${b.width}×${b.height}`], differs: true };
  }
  const lines = [];
  let differs = false;
  for (const { box, count } of differingPlaces(a, b)) {
    const whys = [...new Set(explained.filter((e) => overlaps(e.box, box)).map((e) => e.why))];
    differs ||= whys.length === 0;
    lines.push(
      `  screenshot: ${count} pixels differ at ${showBox(box)}${whys.map((why) => `, where ${why}`).join('')}`,
    );
  }
  return { lines, differs };
}

// The elements whose own text differs (a time, an id): where pixels may differ too.
function retexted(before, after) {
  return [...before.values()]
    .filter((e) => e.box && after.has(e.path) && after.get(e.path).text !== e.text)
    .map((e) => ({
      box: e.box,
      why: `only the text differs: ${e.path} ${JSON.stringify(e.text)} → ${JSON.stringify(after.get(e.path).text)}`,
    }));
}

// The timing of a run decides which notifications show, so a live region whose elements differ
// between the sides is taken out of both and named in one line; its boxes are where pixels may
// differ for it. The same notifications on both sides are compared as any element.
function setLiveAside(before, after) {
  const regions = new Set([...before.values(), ...after.values()].map((e) => e.live).filter(Boolean));
  const lines = [];
  const explained = [];
  for (const region of regions) {
    // By path, so that a region marked on one side only is still taken out of both.
    const within = (e) => e.path === region || (/^[/:]/.test(e.path.slice(region.length)) && e.path.startsWith(region));
    const [a, b] = [before, after].map((look) => [...look.values()].filter(within));
    const [shownBefore, shownAfter] = [a, b].map((entries) => entries.map((e) => e.path).join());
    if (shownBefore === shownAfter && a.length > 1) continue;
    for (const e of a) before.delete(e.path);
    for (const e of b) after.delete(e.path);
    // Empty on both sides, it draws nothing, wherever it waits for the next notification.
    if (shownBefore === shownAfter) continue;
    const texts = (entries) => JSON.stringify(entries.map((e) => e.text).filter(Boolean));
    lines.push(`  notifications differ, not compared: ${region} ${texts(a)} → ${texts(b)}`);
    for (const { box } of [...a, ...b].filter((e) => e.box)) explained.push({ box, why: 'the notifications differ' });
  }
  return { lines, explained };
}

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
  const live = setLiveAside(before, after);
  const lines = [...onlyIn(before, after, 'before'), ...onlyIn(after, before, 'after')];
  for (const [where, a] of before) {
    const b = after.get(where);
    const found = b ? elementLines(a, b) : [];
    if (found.length) lines.push(`  ${label(a)}`, ...found);
  }
  const screenshot = screenshotLines(beforeDir, afterDir, name, [...live.explained, ...retexted(before, after)]);
  return { lines: [...live.lines, ...lines, ...screenshot.lines], differs: lines.length > 0 || screenshot.differs };
}

const [beforeDir, afterDir] = process.argv.slice(2);
if (!beforeDir || !afterDir) {
  console.error('usage: compare-look.mjs <before-folder> <after-folder>');
  process.exit(2);
}
const [beforeViews, afterViews] = [views(beforeDir), views(afterDir)];
const names = [...new Set([...beforeViews, ...afterViews])].sort();
let differing = 0;
for (const name of names) {
  const { lines, differs } = !afterViews.includes(name)
    ? { lines: ['  only before'], differs: true }
    : !beforeViews.includes(name)
      ? { lines: ['  only after'], differs: true }
      : compareView(beforeDir, afterDir, name);
  if (differs) differing++;
  console.log([`${differs ? '✗' : '✓'} ${name}`, ...lines].join('\n'));
}
console.log(`${differing} of ${names.length} views differ`);
process.exit(differing === 0 ? 0 : 1);
