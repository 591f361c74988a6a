// Events the shell pushes to the page arrive as one DOM event on `window`.

export const SHELL_EVENT = 'orvane-event';

export interface ShellEventDetail<T = unknown> {
  name: string;
  payload: T;
}

/** Payload of the "file-drop" event: absolute paths and the drop point. */
export interface FileDropPayload {
  paths: string[];
  x: number;
  y: number;
}

/** The event the back end sends each time the agent runtime starts or ends. */
export const AGENT_STATUS_EVENT = 'agent-status';

/** Calls `handler` with the payload of every shell event named `name`; returns the unsubscribe. */
export function onShellEvent<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<ShellEventDetail<T> | undefined>).detail;
    if (detail && detail.name === name) handler(detail.payload);
  };
  window.addEventListener(SHELL_EVENT, listener);
  return () => window.removeEventListener(SHELL_EVENT, listener);
}
