// Small JSON files under <workspace>/.orvane/, written whole through a
// temporary file in the same folder and renamed, so a crash never leaves a
// half-written store. Files are created 0600: server environments may hold
// API keys.
import * as fs from 'node:fs';
import * as path from 'node:path';
import { randomBytes } from 'node:crypto';

export function writeJsonAtomic(file: string, value: unknown): void {
  const dir = path.dirname(file);
  fs.mkdirSync(dir, { recursive: true });
  const tmp = path.join(dir, `.${path.basename(file)}.${process.pid}.${randomBytes(4).toString('hex')}.tmp`);
  const fd = fs.openSync(tmp, 'wx', 0o600);
  try {
    fs.writeSync(fd, JSON.stringify(value, null, 2) + '\n');
    fs.fsyncSync(fd);
  } catch (err) {
    fs.closeSync(fd);
    fs.rmSync(tmp, { force: true });
    throw err;
  }
  fs.closeSync(fd);
  try {
    fs.renameSync(tmp, file);
  } catch (err) {
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

// Reads a store file. A missing file gives `fallback`; a file that cannot be
// read as the expected shape is moved aside (never silently overwritten) and
// `fallback` is used.
export function readJson<T>(file: string, fallback: T, accept: (v: unknown) => v is T): T {
  let text: string;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code === 'ENOENT') return fallback;
    throw err;
  }
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    value = undefined;
  }
  if (value !== undefined && accept(value)) return value;
  const aside = `${file}.unreadable-${Date.now()}`;
  fs.renameSync(file, aside);
  process.stderr.write(`orvane-runtime: ${file} could not be read; moved to ${aside}\n`);
  return fallback;
}
