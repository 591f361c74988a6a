#!/usr/bin/env node
// An MCP server over stdio whose texts are long and end in emoji, so that a cut by length can
// land inside a surrogate pair. Its one tool, "long_text", answers 99 999 "x" and then "😀"
// (100 001 UTF-16 units). Started with "--fail", it writes one long line of emoji to its
// standard error instead and exits before its handshake.
import readline from 'node:readline';

export const LONG_TEXT = 'x'.repeat(99_999) + '😀';

if (process.argv.includes('--fail')) {
  // 6 001 units: the last 4 096 of them begin with the second half of a pair.
  process.stderr.write('😀'.repeat(3000) + 'b\n', () => process.exit(1));
} else {
  const send = (message) => process.stdout.write(JSON.stringify({ jsonrpc: '2.0', ...message }) + '\n');
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    let request;
    try {
      request = JSON.parse(line);
    } catch {
      return;
    }
    if (request.id === undefined) return; // a notification
    if (request.method === 'initialize') {
      send({
        id: request.id,
        result: {
          protocolVersion: request.params?.protocolVersion ?? '2025-06-18',
          capabilities: { tools: {} },
          serverInfo: { name: 'long-text', version: '1.0.0' },
        },
      });
    } else if (request.method === 'tools/list') {
      send({
        id: request.id,
        result: {
          tools: [{ name: 'long_text', description: 'A long text', inputSchema: { type: 'object', properties: {} } }],
        },
      });
    } else if (request.method === 'tools/call') {
      send({ id: request.id, result: { content: [{ type: 'text', text: LONG_TEXT }] } });
    } else {
      send({ id: request.id, error: { code: -32601, message: `Method not found: ${request.method}` } });
    }
  });
}
