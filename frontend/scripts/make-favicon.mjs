// Draws public/favicon.png: a 32 × 32 ink-blue rounded square with a thin light
// pulse line across it. Run with `node scripts/make-favicon.mjs` after a change.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';

const SIZE = 32;
const RADIUS = 7;
const INK = [0x1a, 0x22, 0x38];
const LINE = [0xf2, 0xef, 0xe9];
// The pulse: flat, a small bump, a sharp spike up and down, flat again.
const PULSE = [
  [4, 17],
  [10, 17],
  [12, 14],
  [14, 17],
  [16, 17],
  [18, 7],
  [21, 25],
  [23, 17],
  [28, 17],
];

function insideSquare(x, y) {
  const cx = Math.min(Math.max(x, RADIUS), SIZE - RADIUS);
  const cy = Math.min(Math.max(y, RADIUS), SIZE - RADIUS);
  return Math.hypot(x - cx, y - cy) <= RADIUS;
}

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

const SAMPLES = 4;
const rows = [];
for (let y = 0; y < SIZE; y++) {
  const row = [0];
  for (let x = 0; x < SIZE; x++) {
    let cover = 0;
    let line = 0;
    for (let sy = 0; sy < SAMPLES; sy++) {
      for (let sx = 0; sx < SAMPLES; sx++) {
        const px = x + (sx + 0.5) / SAMPLES;
        const py = y + (sy + 0.5) / SAMPLES;
        if (!insideSquare(px, py)) continue;
        cover++;
        let d = Infinity;
        for (let i = 1; i < PULSE.length; i++) d = Math.min(d, distanceToSegment(px, py, PULSE[i - 1], PULSE[i]));
        if (d <= 0.8) line++;
      }
    }
    const total = SAMPLES * SAMPLES;
    const mix = cover ? line / cover : 0;
    for (let c = 0; c < 3; c++) row.push(Math.round(INK[c] * (1 - mix) + LINE[c] * mix));
    row.push(Math.round((255 * cover) / total));
  }
  rows.push(Buffer.from(row));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
writeFileSync(new URL('../public/favicon.png', import.meta.url), png);
