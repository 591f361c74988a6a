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

const DETAIL = {
  fontFamily: 'var(--font-mono)',
  fontSize: 11,
  color: 'var(--text-secondary)',
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
} as const;

export function ToolCallView({ call, open, onToggle }: { call: DisplayToolCall; open: boolean; onToggle: () => void }) {
  return (
    <div style={{ background: 'var(--bg)', border: 'var(--border)', borderRadius: 8, padding: 12, marginBottom: 8 }}>
      <button
        type="button"
        aria-expanded={open}
        onClick={onToggle}
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          width: '100%',
          background: 'none',
          border: 'none',
          padding: 0,
          fontFamily: 'var(--font-body)',
          fontSize: 13,
          fontWeight: 600,
          color: 'var(--text)',
          cursor: 'pointer',
        }}
      >
        <span aria-hidden="true">{TOOL_ICONS[call.name] ?? '🔧'}</span>
        <span>{call.name}</span>
        <span aria-hidden="true">{open ? '▼' : '▶'}</span>
        <span
          style={{
            marginLeft: 'auto',
            fontSize: 10,
            fontWeight: 700,
            borderRadius: 12,
            padding: '2px 8px',
            background: call.status === 'success' ? 'var(--accent-lime)' : 'var(--gray-300)',
            color: 'var(--on-accent)',
          }}
        >
          {call.status}
        </span>
      </button>
      {open && (
        <div style={{ marginTop: 8, display: 'flex', flexDirection: 'column', gap: 4 }}>
          <div style={DETAIL}>Args: {JSON.stringify(call.args, null, 2)}</div>
          {call.result && <div style={DETAIL}>Result: {call.result}</div>}
        </div>
      )}
    </div>
  );
}
