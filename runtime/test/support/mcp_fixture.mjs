// The real memory server behind a wrapper that misbehaves as its environment says:
//   FIXTURE_READY_AT   epoch milliseconds before which it only waits, as npx does
//                      while it downloads a server
//   FIXTURE_FAIL_LINES writes that many lines to standard error, then exits 3
//                      before serving; FIXTURE_PRINT names variables whose values
//                      each of those lines shows
//   FIXTURE_EXIT_AFTER serves, then after that many milliseconds says why on
//                      standard error and exits 1
import { MEMORY_SERVER } from './runtime.mjs';

const env = process.env;
const readyAt = Number(env.FIXTURE_READY_AT ?? 0);
if (readyAt > Date.now()) await new Promise((r) => setTimeout(r, readyAt - Date.now()));

const failLines = Number(env.FIXTURE_FAIL_LINES ?? 0);
if (failLines > 0) {
  const shown = (env.FIXTURE_PRINT ?? '')
    .split(',')
    .filter(Boolean)
    .map((name) => `${name}=${env[name]}`)
    .join(' ');
  for (let i = 1; i <= failLines; i++) process.stderr.write(`\x1b[31mline ${i} of the failure\x1b[0m ${shown}\n`);
  process.exit(3);
}

const exitAfter = Number(env.FIXTURE_EXIT_AFTER ?? 0);
if (exitAfter > 0) {
  setTimeout(() => {
    process.stderr.write('lost its database: disk full\n', () => process.exit(1));
  }, exitAfter);
}
await import(MEMORY_SERVER);
