export interface Extension {
  name: string;
  version: string;
  description: string;
  mcp_servers: string[];
  required_env: string[];
}

// Named groups of built-in MCP servers. An extension is active while all of
// its servers are listed and switched on.
export const EXTENSIONS: Extension[] = [
  {
    name: 'workspace-files',
    version: '1.0.0',
    description: 'Read and write files in the workspace',
    mcp_servers: ['filesystem'],
    required_env: [],
  },
  {
    name: 'knowledge-memory',
    version: '1.0.0',
    description: 'Remember facts across conversations in a knowledge graph',
    mcp_servers: ['memory'],
    required_env: [],
  },
  {
    name: 'web-research',
    version: '1.0.0',
    description: 'Search the web and read pages',
    mcp_servers: ['brave-search', 'fetch'],
    required_env: ['BRAVE_API_KEY'],
  },
  {
    name: 'github',
    version: '1.0.0',
    description: 'Work with GitHub repositories, issues and pull requests',
    mcp_servers: ['github'],
    required_env: ['GITHUB_PERSONAL_ACCESS_TOKEN'],
  },
  {
    name: 'browser-automation',
    version: '1.0.0',
    description: 'Drive a web browser',
    mcp_servers: ['playwright'],
    required_env: [],
  },
  {
    name: 'code-runner',
    version: '1.0.0',
    description: 'Run code snippets',
    mcp_servers: ['code-execution'],
    required_env: [],
  },
];
