#!/usr/bin/env node
// An MCP server over stdio that will not go quietly: it ignores SIGTERM and the end of its
// standard input, so only SIGKILL ends it. It answers the handshake and lists one tool.
import readline from 'node:readline';

process.on('SIGTERM', () => {});
setInterval(() => {}, 1 << 30);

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
        serverInfo: { name: 'stubborn', version: '1.0.0' },
      },
    });
  } else if (request.method === 'tools/list') {
    send({
      id: request.id,
      result: { tools: [{ name: 'stay', description: 'Does nothing', inputSchema: { type: 'object' } }] },
    });
  } else {
    send({ id: request.id, error: { code: -32601, message: `Method not found: ${request.method}` } });
  }
});
