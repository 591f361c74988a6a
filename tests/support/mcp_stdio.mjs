// The stdio side of a small MCP server for the tests: one JSON-RPC message per line, the
// handshake answered with `name`, "tools/list" with `tools`, "tools/call" with what `call`
// gives for the request (where it is given), and every other request refused as unknown.
import readline from 'node:readline';

export function serveMcp({ name, tools, call }) {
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
          serverInfo: { name, version: '1.0.0' },
        },
      });
    } else if (request.method === 'tools/list') {
      send({ id: request.id, result: { tools } });
    } else if (request.method === 'tools/call' && call) {
      send({ id: request.id, result: call(request) });
    } else {
      send({ id: request.id, error: { code: -32601, message: `Method not found: ${request.method}` } });
    }
  });
}
