export interface Distro {
  name: string;
  display_name: string;
  description: string;
  icon: string | null;
  built_in: boolean;
  recommended_model: string | null;
  mcp_servers: string[];
}

// The tool sets offered by the setup wizard; applying one switches on exactly
// its built-in servers.
export const DISTROS: Distro[] = [
  {
    name: 'general',
    display_name: 'General',
    description: 'All-purpose assistant with full capabilities',
    icon: '🎯',
    built_in: true,
    recommended_model: 'anthropic/claude-sonnet-4-5',
    mcp_servers: ['filesystem', 'github', 'brave-search', 'fetch', 'playwright'],
  },
  {
    name: 'developer',
    display_name: 'Developer',
    description: 'Specialized for software development workflows',
    icon: '🔧',
    built_in: true,
    recommended_model: 'anthropic/claude-sonnet-4-5',
    mcp_servers: ['filesystem', 'github', 'code-execution'],
  },
  {
    name: 'researcher',
    display_name: 'Researcher',
    description: 'Deep research with web search and browser automation',
    icon: '🔍',
    built_in: true,
    recommended_model: 'anthropic/claude-opus-4',
    mcp_servers: ['brave-search', 'fetch', 'playwright'],
  },
  {
    name: 'analyst',
    display_name: 'Data Analyst',
    description: 'Data processing, analysis, and visualization',
    icon: '📊',
    built_in: true,
    recommended_model: 'anthropic/claude-sonnet-4-5',
    mcp_servers: ['filesystem', 'code-execution', 'fetch'],
  },
];
