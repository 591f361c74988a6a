// Conversation and chain records as the back end answers and takes them (snake_case keys).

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

export interface ReputationInfo {
  agent_id: string;
  score: number;
  total_attestations: number;
  passed_attestations: number;
  failed_attestations: number;
}
