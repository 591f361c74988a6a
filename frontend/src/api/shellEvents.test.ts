import { describe, expect, it, vi } from 'vitest';
import { SHELL_EVENT, onShellEvent, type FileDropPayload } from './shellEvents';

describe('onShellEvent', () => {
  it('delivers only the named event and stops after unsubscribing', () => {
    const handler = vi.fn();
    const stop = onShellEvent<FileDropPayload>('file-drop', handler);
    const drop = { paths: ['/home/u/a.txt'], x: 10, y: 20 };
    window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { name: 'other', payload: {} } }));
    window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { name: 'file-drop', payload: drop } }));
    stop();
    window.dispatchEvent(new CustomEvent(SHELL_EVENT, { detail: { name: 'file-drop', payload: drop } }));
    expect(handler.mock.calls).toEqual([[drop]]);
  });
});
