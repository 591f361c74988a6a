import type { DisplayToolCall } from './ToolCallView';

/** A message as the chat shows it. */
export interface DisplayMessage {
  id: string;
  role: 'user' | 'agent';
  content: string;
  timestamp: Date;
  toolCalls?: DisplayToolCall[];
}
