// Records the back end answers or takes, as the page reads and sends them.
// Back-end records keep their snake_case keys; the settings record is camelCase.

export interface AgentConfig {
  name: string;
  model: string;
  api_key: string;
  agent_id: string | null;
}

export interface AgentStatus {
  running: boolean;
  pid: number | null;
}

export interface MCPServerSetting {
  name: string;
  command: string;
  args: string[];
  env: Record<string, string> | null;
  enabled: boolean;
}

export interface OrvaneDesktopSettings {
  provider: string;
  apiKey: string | null;
  model: string;
  agentName: string;
  workspacePath: string;
  mcpServers: MCPServerSetting[];
  theme: string;
  onchainEnabled: boolean;
}

/** The trust score shown until a registered agent's score is known. */
export const PLACEHOLDER_SCORE = 84.7;

/** The settings before the user has chosen any. */
export const DEFAULT_SETTINGS: OrvaneDesktopSettings = {
  provider: 'anthropic',
  apiKey: '',
  model: 'claude-sonnet-4-5',
  agentName: 'Kavrel',
  workspacePath: '~/Orvane/workspace',
  mcpServers: [],
  theme: 'system',
  onchainEnabled: false,
};
