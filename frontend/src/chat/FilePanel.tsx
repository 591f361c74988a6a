import { useState } from 'react';
import { DOT } from '../ui/look';
import { extensionOf } from './fileTypes';

// Demonstration content: the files and whether each has unsaved changes.
const DEMO_FILES: ReadonlyArray<[string, boolean]> = [
  ['index.html', true],
  ['styles.css', false],
  ['app.js', false],
  ['package.json', false],
  ['README.md', true],
];

const FILE_ICONS: Record<string, string> = {
  html: '🌐',
  css: '🎨',
  js: '⚡',
  ts: '📘',
  jsx: '⚛️',
  tsx: '⚛️',
  json: '📋',
  md: '📝',
  txt: '📄',
  png: '🖼️',
  jpg: '🖼️',
  svg: '🎨',
};

const GHOST = { padding: '4px 10px' } as const;

export function FilePanel() {
  const [chosen, setChosen] = useState<string | null>(null);
  return (
    <div
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        bottom: 0,
        height: 48,
        background: 'var(--bg-secondary)',
        borderTop: 'var(--border)',
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '0 16px',
        overflowX: 'auto',
        whiteSpace: 'nowrap',
      }}
    >
      <span aria-hidden="true">📂</span>
      <span style={{ fontFamily: 'var(--font-mono)', fontSize: 12, fontWeight: 600, color: 'var(--text-secondary)' }}>
        ~/kavrel-workspace
      </span>
      <span style={{ background: 'var(--bg)', borderRadius: 'var(--radius-pill)', padding: '2px 8px', fontSize: 11 }}>
        {DEMO_FILES.length} files
      </span>
      {DEMO_FILES.map(([name, modified]) => {
        const path = `/workspace/${name}`;
        const isChosen = chosen === path;
        return (
          <button
            key={path}
            type="button"
            aria-pressed={isChosen}
            className={isChosen ? undefined : 'chat-file'}
            onClick={() => setChosen(path)}
            style={{
              position: 'relative',
              display: 'inline-flex',
              alignItems: 'center',
              gap: 6,
              padding: '4px 12px',
              borderRadius: 'var(--radius-pill)',
              border: isChosen ? '2px solid var(--text)' : '2px solid transparent',
              background: isChosen ? 'var(--accent-blue)' : 'var(--bg)',
              color: isChosen ? 'var(--bg-secondary)' : 'var(--text)',
              fontFamily: 'var(--font-mono)',
              fontSize: 12,
              cursor: 'pointer',
            }}
          >
            <span aria-hidden="true">{FILE_ICONS[extensionOf(name)] ?? '📄'}</span>
            {name}
            {modified && (
              <span
                aria-label="modified"
                style={{ ...DOT, position: 'absolute', top: -2, right: -2, background: 'var(--accent)' }}
              />
            )}
          </button>
        );
      })}
      <span style={{ marginLeft: 'auto', display: 'flex', gap: 4 }}>
        <button type="button" className="btn btn-ghost btn-small" title="Open workspace folder" style={GHOST}>
          📂
        </button>
        <button type="button" className="btn btn-ghost btn-small" title="Create new file" style={GHOST}>
          ➕
        </button>
      </span>
    </div>
  );
}
