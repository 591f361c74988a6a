#!/usr/bin/env node
// An MCP server over stdio that will not go quietly: it ignores SIGTERM and the end of its
// standard input, so only SIGKILL ends it. It answers the handshake and lists one tool.
import { serveMcp } from './mcp_stdio.mjs';

process.on('SIGTERM', () => {});
setInterval(() => {}, 1 << 30);

serveMcp({ name: 'stubborn', tools: [{ name: 'stay', description: 'Does nothing', inputSchema: { type: 'object' } }] });
