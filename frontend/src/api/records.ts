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
  /** How a runtime that ended by itself ended. */
  exit_status?: number;
  signal?: number;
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

// Conversations, as the conversation store keeps them.

export interface ToolCallRecord {
  tool_name: string;
  server_name?: string | null;
  args: unknown;
  result?: string | null;
  duration_ms?: number | null;
}

export interface ChatMessageRecord {
  id: string;
  role: string;
  content: string;
  timestamp: number;
  model: string | null;
  tool_calls: ToolCallRecord[] | null;
  attachments: unknown[] | null;
}

export interface Conversation {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  messages: ChatMessageRecord[];
}

export interface ConversationSummary {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
  message_count: number;
  preview: string;
}

/** A registered agent's reputation, as the chain holds it. */
export interface ReputationInfo {
  agent_id: string;
  score: number;
  total_attestations: number;
  passed_attestations: number;
  failed_attestations: number;
}

/** The gateway as the back end last saw it. */
export interface GatewayStatus {
  running: boolean;
  port: number | null;
  pid: number | null;
  status: string;
  /** Why the gateway is not running: its start's failure, or how it ended. */
  error?: string;
}

/** What "Restart Agent" did beside the gateway's restart: the agent restarted, or why it could not start. */
export interface SettingsRestart {
  agent_error: string | null;
}

/** An MCP server as the agent runtime reports it. */
export interface McpServer {
  name: string;
  description: string;
  status: string;
  tool_count: number;
  enabled: boolean;
  built_in: boolean;
  error?: string | null;
}

/** An MCP tool as the agent runtime reports it. */
export interface McpTool {
  name: string;
  description?: string | null;
  server_name: string;
}

/** A server of the built-in MCP catalogue, as far as the page reads it. */
export interface CatalogueEntry {
  name: string;
  category: string;
  env?: Record<string, string>;
}

export interface SuiteInfo {
  id: string;
  name: string;
  department: string;
  description: string;
  icon: string;
  agent_count: number;
  skill_count: number;
  workflow_count: number;
}

export interface SuiteDetails {
  id: string;
  icon: string;
  name: string;
  description: string;
  agents?: { icon: string; name: string; role: string; description: string }[];
  skills?: { name: string; category: string; description: string }[];
  workflows?: { name: string; description: string; steps?: string[] }[];
}

export interface RecipeInput {
  type: string;
  required: boolean;
  description: string;
  default?: string | number;
}

export interface Recipe {
  name: string;
  icon: string;
  description: string;
  steps: number;
  estimated_time: string;
  is_builtin: boolean;
  inputs?: Record<string, RecipeInput>;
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
