import * as fs from 'node:fs';
import * as path from 'node:path';
import { missingEnv, type ServerConfig } from '../mcp';

// The variables a built-in server cannot work without; the catalogue lists
// each with an empty value for the user to fill in.
const REQUIRED_ENV: Record<string, string[]> = {
  'brave-search': ['BRAVE_API_KEY'],
  github: ['GITHUB_PERSONAL_ACCESS_TOKEN'],
};

// The MCP servers the runtime knows by name. A new workspace lists them all,
// switched off: nothing is started (or downloaded) until the user, a distro
// or an extension switches a server on.
export function builtinServers(workspace: string): ServerConfig[] {
  const npx = (pkg: string, ...rest: string[]) => ['-y', pkg, ...rest];
  const server = (
    name: string,
    description: string,
    command: string,
    args: string[],
    env: Record<string, string> | null = null,
  ): ServerConfig => ({
    name,
    description,
    command,
    args,
    env,
    enabled: false,
    built_in: true,
  });
  return [
    server(
      'filesystem',
      'Read, write, and manage files in the workspace',
      'npx',
      npx('@modelcontextprotocol/server-filesystem', workspace),
    ),
    server('memory', 'Persistent memory using a knowledge graph', 'npx', npx('@modelcontextprotocol/server-memory'), {
      MEMORY_FILE_PATH: path.join(workspace, '.orvane', 'memory.jsonl'),
    }),
    server('fetch', 'Fetch and extract content from URLs', 'npx', npx('mcp-fetch-server')),
    server(
      'brave-search',
      'Search the web via Brave Search API',
      'npx',
      npx('@modelcontextprotocol/server-brave-search'),
      blank('brave-search'),
    ),
    server(
      'github',
      'GitHub repository operations — repos, issues, PRs, code search',
      'npx',
      npx('@modelcontextprotocol/server-github'),
      blank('github'),
    ),
    // Playwright cannot download a browser of its own here: it drives Debian's
    // chromium (installed by setup), without a window of its own.
    server(
      'playwright',
      'Browser automation — navigate, click, type, screenshot',
      'npx',
      npx('@playwright/mcp@latest', ...PLAYWRIGHT_BROWSER),
    ),
    server('code-execution', 'Run code snippets on this computer', 'npx', npx('mcp-server-code-runner')),
  ];
}

const CHROMIUM = '/usr/bin/chromium';
const PLAYWRIGHT_BROWSER = ['--browser', 'chromium', '--executable-path', CHROMIUM, '--headless'];

// Command lines that earlier catalogues gave and that do not run here (uvx is
// not on a Debian machine; Playwright looked for Google Chrome): a workspace
// that stored one runs today's line instead.
const EARLIER_LINES: { name: string; command: string; args: string[] }[] = [
  { name: 'fetch', command: 'uvx', args: ['mcp-server-fetch'] },
  { name: 'playwright', command: 'npx', args: ['-y', '@playwright/mcp@latest'] },
];

export function upgradeBuiltin(server: ServerConfig, builtins: ServerConfig[]): ServerConfig {
  const now = builtins.find((b) => b.name === server.name);
  const earlier = EARLIER_LINES.some(
    (e) =>
      e.name === server.name &&
      e.command === server.command &&
      e.args.length === server.args.length &&
      e.args.every((a, i) => a === server.args[i]),
  );
  return server.built_in && now && earlier ? { ...server, command: now.command, args: now.args } : server;
}

const blank = (name: string): Record<string, string> => Object.fromEntries(REQUIRED_ENV[name].map((key) => [key, '']));

// What a built-in server lacks before it can start, or null: a required key
// without a value, or the browser its arguments name.
export function builtinNeeds(server: ServerConfig): string | null {
  if (!server.built_in) return null;
  const keys = missingEnv([server], REQUIRED_ENV[server.name] ?? []);
  if (keys.length > 0)
    return `Needs ${keys.join(', ')}: set ${keys.length === 1 ? 'it' : 'them'} in the server's environment first`;
  if (server.name === 'playwright') {
    const at = server.args.indexOf('--executable-path');
    const browser = at >= 0 ? server.args[at + 1] : undefined;
    if (browser !== undefined && !fs.existsSync(browser)) {
      return `Needs the Chromium browser at ${browser}: install Debian's chromium package (apt-get install chromium)`;
    }
  }
  return null;
}
