// Prints the brotli-compressed size of every file of the built page and the total,
// as the desktop shell stores them.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dist = new URL('../dist/', import.meta.url).pathname;
const files = [];
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(path);
  }
};
walk(dist);
let total = 0;
for (const path of files.sort()) {
  const raw = readFileSync(path);
  const packed = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  total += packed;
  console.log(
    `${relative(dist, path).padEnd(40)} ${String(raw.length).padStart(8)} B  ${String(packed).padStart(7)} B brotli`,
  );
}
console.log(`${'total'.padEnd(40)} ${' '.repeat(10)}  ${String(total).padStart(7)} B brotli`);
