#!/usr/bin/env node
// An MCP server over stdio whose texts are long and end in emoji, so that a cut by length can
// land inside a surrogate pair. Its one tool, "long_text", answers 99 999 "x" and then "😀"
// (100 001 UTF-16 units). Started with "--fail", it writes one long line of emoji to its
// standard error instead and exits before its handshake.
import { serveMcp } from './mcp_stdio.mjs';

export const LONG_TEXT = 'x'.repeat(99_999) + '😀';

if (process.argv.includes('--fail')) {
  // 6 001 units: the last 4 096 of them begin with the second half of a pair.
  process.stderr.write('😀'.repeat(3000) + 'b\n', () => process.exit(1));
} else {
  serveMcp({
    name: 'long-text',
    tools: [{ name: 'long_text', description: 'A long text', inputSchema: { type: 'object', properties: {} } }],
    call: () => ({ content: [{ type: 'text', text: LONG_TEXT }] }),
  });
}
