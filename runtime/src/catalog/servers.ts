import * as path from "node:path";
import type { ServerConfig } from "../mcp";

// The MCP servers the runtime knows by name. A new workspace lists them all,
// switched off: nothing is started (or downloaded) until the user, a distro
// or an extension switches a server on.
export function builtinServers(workspace: string): ServerConfig[] {
  const npx = (pkg: string, ...rest: string[]) => ["-y", pkg, ...rest];
  const server = (name: string, description: string, command: string, args: string[], env: Record<string, string> | null = null): ServerConfig => ({
    name,
    description,
    command,
    args,
    env,
    enabled: false,
    built_in: true,
  });
  return [
    server("filesystem", "Read, write, and manage files in the workspace", "npx", npx("@modelcontextprotocol/server-filesystem", workspace)),
    server("memory", "Persistent memory using a knowledge graph", "npx", npx("@modelcontextprotocol/server-memory"), {
      MEMORY_FILE_PATH: path.join(workspace, ".orvane", "memory.jsonl"),
    }),
    server("fetch", "Fetch and extract content from URLs", "uvx", ["mcp-server-fetch"]),
    server("brave-search", "Search the web via Brave Search API", "npx", npx("@modelcontextprotocol/server-brave-search"), { BRAVE_API_KEY: "" }),
    server("github", "GitHub repository operations — repos, issues, PRs, code search", "npx", npx("@modelcontextprotocol/server-github"), {
      GITHUB_PERSONAL_ACCESS_TOKEN: "",
    }),
    server("playwright", "Browser automation — navigate, click, type, screenshot", "npx", npx("@playwright/mcp@latest")),
    server("code-execution", "Run code snippets on this computer", "npx", npx("mcp-server-code-runner")),
  ];
}
