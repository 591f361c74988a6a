export interface DisplayToolCall {
  /** Unique within the open conversation, so that each call opens by itself. */
  id: string;
  name: string;
  args: unknown;
  result?: string | null;
  status: 'success' | 'pending';
}

const TOOL_ICONS: Record<string, string> = {
  read: '📄',
  write: '✍️',
  edit: '✏️',
  exec: '💻',
  web_search: '🔍',
  web_fetch: '🌐',
  browser: '🌍',
  image: '🖼️',
};

export function ToolCallView({ call, open, onToggle }: { call: DisplayToolCall; open: boolean; onToggle: () => void }) {
  return (
    <div className="chat-tool">
      <button type="button" aria-expanded={open} onClick={onToggle} className="chat-tool-head">
        <span aria-hidden="true">{TOOL_ICONS[call.name] ?? '🔧'}</span>
        <span>{call.name}</span>
        <span aria-hidden="true">{open ? '▼' : '▶'}</span>
        <span className={call.status === 'success' ? 'chat-tool-status chat-tool-done' : 'chat-tool-status'}>
          {call.status}
        </span>
      </button>
      {open && (
        <div className="chat-tool-details">
          <div className="chat-tool-detail keep-lines">Args: {JSON.stringify(call.args, null, 2)}</div>
          {call.result && <div className="chat-tool-detail keep-lines">Result: {call.result}</div>}
        </div>
      )}
    </div>
  );
}
