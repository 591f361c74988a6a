import { useState } from 'react';
import { DOT_CLASS } from '../ui/look';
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

export function FilePanel() {
  const [chosen, setChosen] = useState<string | null>(null);
  return (
    <div className="chat-files">
      <span aria-hidden="true">📂</span>
      <span className="chat-folder">~/kavrel-workspace</span>
      <span className="chat-file-count">{DEMO_FILES.length} files</span>
      {DEMO_FILES.map(([name, modified]) => {
        const path = `/workspace/${name}`;
        return (
          <button
            key={path}
            type="button"
            aria-pressed={chosen === path}
            className="chat-file"
            onClick={() => setChosen(path)}
          >
            <span aria-hidden="true">{FILE_ICONS[extensionOf(name)] ?? '📄'}</span>
            {name}
            {modified && <span aria-label="modified" className={`${DOT_CLASS} chat-file-modified`} />}
          </button>
        );
      })}
      <span className="chat-file-tools">
        <button type="button" className="btn btn-ghost btn-small chat-file-tool" title="Open workspace folder">
          📂
        </button>
        <button type="button" className="btn btn-ghost btn-small chat-file-tool" title="Create new file">
          ➕
        </button>
      </span>
    </div>
  );
}
