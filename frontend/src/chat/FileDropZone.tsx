import { useEffect, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { useDialog } from '../ui/dialog';
import { invokeCommand } from '../api/invokeCommand';
import { onShellEvent, type FileDropPayload } from '../api/shellEvents';
import { colourValue } from '../state/theme';
import { baseName, isSupportedFile } from './fileTypes';

export interface FileDropZoneProps {
  onFileDropped: (copyPath: string, fileName: string) => void;
  children: ReactNode;
}

function inside(element: HTMLElement, x: number, y: number): boolean {
  const r = element.getBoundingClientRect();
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

/**
 * The shell takes files dragged onto the window and reports them in its "file-drop"
 * event with their absolute paths; the web view's own drag events carry none, so they
 * only draw the overlay.
 */
export function FileDropZone({ onFileDropped, children }: FileDropZoneProps) {
  const dialog = useDialog();
  const zone = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const [processing, setProcessing] = useState(false);
  const latest = useRef({ onFileDropped, dialog });
  latest.current = { onFileDropped, dialog };

  useEffect(
    () =>
      onShellEvent<FileDropPayload>('file-drop', (drop) => {
        const element = zone.current;
        if (!element || !inside(element, drop.x, drop.y)) return;
        setDragging(false);
        const filePath = drop.paths?.[0];
        if (!filePath) return;
        void processDrop(filePath);
      }),
    [],
  );

  async function processDrop(filePath: string) {
    const { onFileDropped, dialog } = latest.current;
    const name = baseName(filePath);
    if (!isSupportedFile(name)) {
      void dialog.alert(`File type not supported: ${name}`);
      return;
    }
    setProcessing(true);
    try {
      const workspacePath = await invokeCommand('get_workspace_path');
      const copyPath = await invokeCommand('process_dropped_file', { filePath, workspacePath });
      onFileDropped(copyPath, name);
    } catch (error) {
      console.error('Failed to process dropped file:', error);
      void dialog.alert(`Error processing file: ${error}`);
    } finally {
      setProcessing(false);
    }
  }

  const hold = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div
      ref={zone}
      data-testid="file-drop-zone"
      className="chat-drop-zone"
      onDragEnter={(e) => {
        hold(e);
        setDragging(true);
      }}
      onDragOver={hold}
      onDragLeave={(e) => {
        hold(e);
        if (e.target === zone.current) setDragging(false);
      }}
      onDrop={(e) => {
        hold(e);
        setDragging(false);
      }}
    >
      {children}
      {(dragging || processing) && (
        <div
          className={processing ? 'chat-drop chat-drop-busy' : 'chat-drop'}
          // Translucent accents: the stylesheet's colours with an alpha byte appended.
          style={{
            background: `linear-gradient(135deg, ${colourValue('--accent-blue')}22, ${colourValue('--accent')}22)`,
          }}
        >
          <div
            className="chat-drop-card"
            style={{ boxShadow: `0 0 40px ${colourValue('--accent')}80, 8px 8px 0 var(--shadow-color)` }}
          >
            {processing ? (
              <>
                <div className="loading chat-drop-ring" />
                <div className="chat-drop-busy-text">Processing file...</div>
              </>
            ) : (
              <>
                <div className="chat-drop-icon">📁</div>
                <div className="chat-drop-title">Drop file to analyze</div>
                <div className="chat-drop-note">Images, documents, code files supported</div>
              </>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
