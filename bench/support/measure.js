// What the benchmarks share: exact CPU and wall times of one measured process (measured.c,
// compiled here with cc: fork, exec, wait4), the cores to pin a run to, and medians with ranges.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// Compiles the C sources of this folder named (without ".c") into `folder`, each linked with the
// libraries `libraries` names for it ({ name: ['-lX11'] }); their paths by name.
function compile(folder, names, libraries = {}) {
  const built = {};
  for (const name of names) {
    built[name] = path.join(folder, name);
    execFileSync('cc', ['-O2', '-o', built[name], path.join(__dirname, `${name}.c`), ...(libraries[name] ?? [])]);
  }
  return built;
}

// The CPUs this process may run on, as a list of numbers.
function allowedCpus() {
  const text = fs.readFileSync('/proc/self/status', 'utf8').match(/^Cpus_allowed_list:\s+(.+)$/m)[1];
  return text.split(',').flatMap((part) => {
    const [low, high = low] = part.split('-').map(Number);
    return Array.from({ length: high - low + 1 }, (_, i) => low + i);
  });
}

// The core sets a benchmark compares: one core, and every core this process may use.
function coreSets() {
  const cpus = allowedCpus();
  const sets = [{ name: '1 core', cpus: String(cpus[0]) }];
  if (cpus.length > 1) sets.push({ name: `${cpus.length} cores`, cpus: null });
  return sets;
}

// Runs `program` once under `measurer` (stdin from a file or '-', stdout to a file or '-', on
// the given cores or all); wall and CPU in milliseconds, peak resident set in KiB.
function measure(measurer, program, args, { stdin = '-', stdout = os.devNull, cpus = null, env } = {}) {
  const result = path.join(os.tmpdir(), `orvane-measured-${process.pid}-${Math.random().toString(36).slice(2)}`);
  const command = [measurer, result, stdin, stdout, program, ...args];
  const run =
    cpus === null
      ? spawnSync(command[0], command.slice(1), { env, stdio: ['ignore', 'inherit', 'inherit'] })
      : spawnSync('taskset', ['-c', cpus, ...command], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  if (run.status !== 0) throw new Error(`${program}: the measuring run failed (${run.status ?? run.signal})`);
  const [wall, user, system, rss, status] = fs.readFileSync(result, 'utf8').trim().split(' ').map(Number);
  fs.rmSync(result, { force: true });
  if (status !== 0) throw new Error(`${program} ${args.join(' ')} ended with status ${status}`);
  return { wall: wall / 1e6, cpu: (user + system) / 1e3, user: user / 1e3, system: system / 1e3, rssKiB: rss };
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.ceil(at)] - sorted[low]) * (at - low);
}
const median = (values) => quantile(values, 0.5);

// "median (min–max)" of the values, each divided by `scale`.
function figure(values, digits = 1, scale = 1) {
  const f = (v) => (v / scale).toFixed(digits);
  return `${f(median(values))} (${f(Math.min(...values))}–${f(Math.max(...values))})`;
}

// The conditions a run was measured under, for its report.
function conditions() {
  const load = os
    .loadavg()
    .map((v) => v.toFixed(2))
    .join(' ');
  return `CPUs allowed: ${allowedCpus().join(',')} of ${os.cpus().length}; load average (1, 5, 15 min): ${load}`;
}

function verdict(met) {
  return met ? 'met' : 'MISSED';
}

module.exports = { allowedCpus, compile, conditions, coreSets, figure, measure, median, quantile, verdict };
