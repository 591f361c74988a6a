// Keeps a test or benchmark process, and everything it starts, on this machine. Importing this
// module checks the process's network namespace: where it holds any interface besides loopback,
// the process runs itself again, same program, arguments, environment and standard streams,
// inside a new network namespace with only the loopback interface up, and ends with that run's
// status. Without any other interface there is no route beyond this machine, so the windows such
// a process starts cannot reach the page's web-font hosts or anything else outside, while
// loopback servers and clients of the process itself work as before.
//
//   import './offline.mjs';                                      (first, in a window test's helper)
//   await import('../tests/support/offline.mjs');                (from a CommonJS script's start)
//
// A new network namespace takes root, or a user namespace (unshare --map-root-user) where the
// system allows unprivileged ones; a process that can have neither does not run at all.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

// The interfaces of this process's network namespace.
export function networkInterfaces() {
  return readFileSync('/proc/self/net/dev', 'utf8')
    .split('\n')
    .slice(2)
    .map((line) => line.split(':')[0].trim())
    .filter(Boolean);
}

export function onlyLoopback() {
  return networkInterfaces().every((name) => name === 'lo');
}

const MARK = 'ORVANE_LOOPBACK_ONLY';

// The `unshare` options that make a namespace here: plain as root, with a user namespace else.
function namespaceOptions() {
  const tried = [];
  for (const options of [['--net'], ['--net', '--map-root-user']]) {
    const probe = spawnSync('unshare', [...options, 'true'], { encoding: 'utf8' });
    if (probe.status === 0) return options;
    tried.push(`unshare ${options.join(' ')}: ${(probe.stderr || probe.error?.message || '').trim()}`);
  }
  throw new Error(
    `cannot run without a route beyond this machine: no network namespace can be made here\n${tried.join('\n')}`,
  );
}

if (!onlyLoopback()) {
  if (process.env[MARK] === '1') {
    throw new Error(`the new network namespace holds more than loopback: ${networkInterfaces().join(', ')}`);
  }
  const child = spawn(
    'unshare',
    [
      ...namespaceOptions(),
      '--',
      'sh',
      '-c',
      'ip link set lo up && exec "$@"',
      'sh',
      process.execPath,
      ...process.execArgv,
      ...process.argv.slice(1),
    ],
    { stdio: 'inherit', env: { ...process.env, [MARK]: '1' } },
  );
  // `unshare` and the shell exec in place, so the child is the run itself: signals go straight on.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => child.kill(signal));
  const [code, signal] = await new Promise((resolve) => {
    child.on('exit', (c, s) => resolve([c, s]));
    child.on('error', () => resolve([1, null]));
  });
  process.exit(code ?? 128 + ({ SIGINT: 2, SIGKILL: 9, SIGTERM: 15, SIGHUP: 1 }[signal] ?? 0));
}
