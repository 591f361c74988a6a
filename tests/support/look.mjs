// The look of the window's page at one moment, for telling whether a change to the page moved
// anything at all: every element's computed style (and its ::before, ::after and ::placeholder
// where they are drawn), its box, and a screenshot taken with everything that moves by itself
// held still. compare-look.mjs pairs two such snapshots.
//
//   await takeLook(driver, folder, 'settings-dark');   // folder/settings-dark.look.json and .png
//
// Elements are named by their path from <html>, each step the tag and its place among the
// siblings of the same tag (an XPath), with its role, label or first words as a hint for the
// reader. Its own text is kept too: it tells the pixels that only show another time or id from
// a changed look; and so is the live region it shows in (the notifications), whose content
// comes and goes with the timing of a run. Styles are stored as the differences from the value most elements share
// (`common`), which keeps a file small; the full style of an element is `{ ...common, ...style }`.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

// The window's environment while looks are taken. WebKit paints on the GPU, or on several
// threads, by default, and then the edges of rounded boxes come out a little different from
// one screenshot of the same page to the next; painted on one thread of the CPU they never do.
export const STILL_RENDERING = { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', WEBKIT_SKIA_CPU_PAINTING_THREADS: '0' };

// Holds every animation still at its start, so that spinners, pulses and blinking dots are
// drawn and computed the same in every run; what was running resumes in RESTORE_MOTION.
const HOLD_MOTION = `
  const done = arguments[0];
  window.__orvaneLookHeld = document.getAnimations().map((animation) => {
    const { currentTime, playState } = animation;
    if (animation.effect?.getComputedTiming().iterations === Infinity) {
      animation.pause();
      animation.currentTime = 0;
    } else if (playState === 'running') {
      animation.finish();
    }
    return { animation, currentTime, playState };
  });
  requestAnimationFrame(() => requestAnimationFrame(() => done()));`;

const READ_LOOK = `
  // The element's own text (not its children's), or a field's value.
  const textOf = (e) => {
    const own = [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('');
    return (e.matches('input, textarea') ? e.value : own).replace(/\\s+/g, ' ').trim();
  };
  const hint = (e, text) => {
    const label = e.getAttribute('aria-label') || e.getAttribute('placeholder') || e.getAttribute('title');
    const words = (label || text).slice(0, 30);
    return [e.getAttribute('role'), words && JSON.stringify(words)].filter(Boolean).join(' ');
  };
  const styleOf = (e, pseudo) => {
    const computed = getComputedStyle(e, pseudo);
    const style = {};
    for (let i = 0; i < computed.length; i++) style[computed[i]] = computed.getPropertyValue(computed[i]);
    return style;
  };
  const round = (v) => Math.round(v * 100) / 100;
  const entries = [];
  // \`live\`: the path of the live region (the notifications) the element shows in, if any.
  const visit = (e, where, live = e.hasAttribute('aria-live') ? where : undefined) => {
    const add = (entry) => entries.push(live ? { ...entry, live } : entry);
    const r = e.getBoundingClientRect();
    const text = textOf(e);
    add({
      path: where,
      hint: hint(e, text),
      ...(text && { text }),
      box: [round(r.x), round(r.y), round(r.width), round(r.height)],
      style: styleOf(e, null),
    });
    for (const pseudo of ['::before', '::after']) {
      const style = styleOf(e, pseudo);
      if (style.content && style.content !== 'none' && style.content !== 'normal') {
        add({ path: where + pseudo, hint: '', style });
      }
    }
    if (e.matches('input[placeholder], textarea[placeholder]')) {
      add({ path: where + '::placeholder', hint: '', style: styleOf(e, '::placeholder') });
    }
    const seen = {};
    for (const child of e.children) {
      const tag = child.localName;
      if (tag === 'head' || tag === 'script' || tag === 'style') continue;
      seen[tag] = (seen[tag] ?? 0) + 1;
      visit(child, where + '/' + tag + '[' + seen[tag] + ']', live);
    }
  };
  visit(document.documentElement, '/html');

  const counts = {};
  for (const { style } of entries) {
    for (const [name, value] of Object.entries(style)) {
      const byValue = (counts[name] ??= new Map());
      byValue.set(value, (byValue.get(value) ?? 0) + 1);
    }
  }
  const common = {};
  for (const [name, byValue] of Object.entries(counts)) {
    common[name] = [...byValue].reduce((best, next) => (next[1] > best[1] ? next : best))[0];
  }
  for (const entry of entries) {
    for (const [name, value] of Object.entries(entry.style)) if (common[name] === value) delete entry.style[name];
  }
  // The caret blinks: drawn clear for the screenshot only, after the styles are read.
  const still = document.createElement('style');
  still.id = '__orvane-look-still';
  still.textContent = '*, *::before, *::after { caret-color: transparent !important; }';
  document.head.append(still);
  return {
    url: location.pathname,
    theme: document.documentElement.dataset.theme ?? null,
    viewport: [innerWidth, innerHeight],
    common,
    elements: entries,
  };`;

const RESTORE_MOTION = `
  document.getElementById('__orvane-look-still')?.remove();
  for (const { animation, currentTime, playState } of window.__orvaneLookHeld ?? []) {
    if (playState !== 'running' || animation.playState === 'finished') continue;
    animation.currentTime = currentTime;
    animation.play();
  }
  delete window.__orvaneLookHeld;`;

const twoFrames = 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));';

// Writes <folder>/<name>.look.json and <folder>/<name>.png of the page the driver shows, and
// leaves the page moving as it was.
export async function takeLook(driver, folder, name) {
  try {
    await driver.executeAsyncScript(HOLD_MOTION);
    const look = await driver.executeScript(READ_LOOK);
    await driver.executeAsyncScript(twoFrames);
    const png = Buffer.from(await driver.takeScreenshot(), 'base64');
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, `${name}.look.json`), `${JSON.stringify({ name, ...look }, null, 1)}\n`);
    writeFileSync(path.join(folder, `${name}.png`), png);
  } finally {
    await driver.executeScript(RESTORE_MOTION).catch(() => {});
  }
}
