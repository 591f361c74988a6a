import { memo, useMemo } from 'react';

export type ContentPart = { kind: 'text'; text: string } | { kind: 'code'; code: string };

// Three backticks, an optional language word, a line break, the code, three backticks.
const FENCE = /```\w*\n([\s\S]*?)```/g;

/** Cuts a message at its fenced code blocks; the language word is dropped. */
export function splitContent(content: string): ContentPart[] {
  const parts: ContentPart[] = [];
  let at = 0;
  for (const match of content.matchAll(FENCE)) {
    if (match.index > at) parts.push({ kind: 'text', text: content.slice(at, match.index) });
    parts.push({ kind: 'code', code: match[1] });
    at = match.index + match[0].length;
  }
  if (at < content.length) parts.push({ kind: 'text', text: content.slice(at) });
  return parts;
}

function copyCode(code: string) {
  navigator.clipboard?.writeText(code).catch((error: unknown) => console.error('Failed to copy code:', error));
}

/** A message's text and code blocks; the text is cut once per message, not at every drawing. */
export const MessageContent = memo(function MessageContent({ content }: { content: string }) {
  const parts = useMemo(() => splitContent(content), [content]);
  return (
    <div className="chat-content">
      {parts.map((part, i) =>
        part.kind === 'text' ? (
          <span key={i} className="keep-lines">
            {part.text}
          </span>
        ) : (
          <div key={i} className="code-block chat-code">
            <button type="button" className="copy-btn" onClick={() => copyCode(part.code)}>
              Copy
            </button>
            <pre className="chat-code-text">{part.code}</pre>
          </div>
        ),
      )}
    </div>
  );
});
