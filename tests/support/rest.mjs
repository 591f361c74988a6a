// How busy a window is while nobody touches it, read from /proc, for the window tests and the
// rest benchmark alike: the wake-ups of a process (the voluntary and involuntary context switches
// of all its threads) and the CPU time it used, over a span of quiet.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { descendants } from './processes.mjs';

const TICK_MS = 10; // USER_HZ is 100 on every Linux that runs WebKitGTK

function read(file) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

// The context switches of each thread of `pid`, by thread id.
function switchesByThread(pid) {
  const counts = new Map();
  let threads;
  try {
    threads = readdirSync(`/proc/${pid}/task`);
  } catch {
    return counts;
  }
  for (const tid of threads) {
    const status = read(`/proc/${pid}/task/${tid}/status`);
    const voluntary = status.match(/^voluntary_ctxt_switches:\s+(\d+)/m);
    const involuntary = status.match(/^nonvoluntary_ctxt_switches:\s+(\d+)/m);
    if (voluntary && involuntary) counts.set(tid, Number(voluntary[1]) + Number(involuntary[1]));
  }
  return counts;
}

// The CPU time of the whole process (all its threads, user and system) in milliseconds.
function cpuMs(pid) {
  const stat = read(`/proc/${pid}/stat`);
  if (!stat) return 0;
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}

function command(pid) {
  return read(`/proc/${pid}/comm`).trim();
}

// The UI process `pid` and the web process it runs the page in.
export function windowProcesses(pid) {
  const web = descendants(pid).find((child) => command(child).startsWith('WebKitWebProces'));
  return { ui: pid, web };
}

// Wake-ups and CPU milliseconds per second of each process named in `pids` ({ ui, web }) over
// the next `ms`. A thread started within the span counts from zero; one that ended within it
// is not counted.
export async function restFigures(pids, ms) {
  const before = Object.fromEntries(
    Object.entries(pids).map(([role, pid]) => [role, { switches: switchesByThread(pid), cpu: cpuMs(pid) }]),
  );
  const started = performance.now();
  await sleep(ms);
  const seconds = (performance.now() - started) / 1000;
  const figures = {};
  for (const [role, pid] of Object.entries(pids)) {
    let switches = 0;
    for (const [tid, count] of switchesByThread(pid)) switches += count - (before[role].switches.get(tid) ?? 0);
    figures[role] = { wakeups: switches / seconds, cpuMs: (cpuMs(pid) - before[role].cpu) / seconds };
  }
  return figures;
}

// Switches the caret's blinking off for the GTK programs that take `configHome` as their
// XDG_CONFIG_HOME, as a user does in the desktop's settings.
export function stillCaret(configHome) {
  mkdirSync(path.join(configHome, 'gtk-3.0'), { recursive: true });
  writeFileSync(path.join(configHome, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
}
