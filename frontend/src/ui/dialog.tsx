import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FormEvent,
  type ReactNode,
} from 'react';
import { useModal } from './useModal';
import './ui.css';

// The shell draws no alert, confirm or prompt of its own, so the page draws them.

export interface DialogApi {
  /** Shows a message with an "OK" button; resolves once it is closed. */
  alert: (message: string) => Promise<void>;
  /** Resolves true for "OK", false for "Cancel" or Escape. */
  confirm: (message: string) => Promise<boolean>;
  /** Resolves with the text entered, or null when cancelled; `secret` hides what is typed (a password). */
  prompt: (message: string, defaultValue?: string, options?: PromptOptions) => Promise<string | null>;
}

export interface PromptOptions {
  secret?: boolean;
  /**
   * Tries the text entered before the prompt closes: null takes it, an error text keeps the
   * prompt open, with the error above the question and the field emptied for another try.
   */
  check?: (text: string) => Promise<string | null>;
}

type DialogRequest =
  | { id: number; kind: 'alert'; message: string; resolve: (value: void) => void }
  | { id: number; kind: 'confirm'; message: string; resolve: (value: boolean) => void }
  | {
      id: number;
      kind: 'prompt';
      message: string;
      defaultValue: string;
      secret: boolean;
      check?: (text: string) => Promise<string | null>;
      resolve: (value: string | null) => void;
    };

type WithoutId<T> = T extends unknown ? Omit<T, 'id'> : never;
type NewDialogRequest = WithoutId<DialogRequest>;

const DialogContext = createContext<DialogApi | null>(null);

function cancelValue(request: DialogRequest): void {
  if (request.kind === 'alert') request.resolve();
  else if (request.kind === 'confirm') request.resolve(false);
  else request.resolve(null);
}

export function DialogProvider({ children }: { children: ReactNode }) {
  const [queue, setQueue] = useState<DialogRequest[]>([]);
  const nextId = useRef(1);
  const pending = useRef<DialogRequest[]>([]);
  pending.current = queue;

  const enqueue = useCallback((request: NewDialogRequest) => {
    setQueue((list) => [...list, { ...request, id: nextId.current++ } as DialogRequest]);
  }, []);

  const api = useMemo<DialogApi>(
    () => ({
      alert: (message) => new Promise<void>((resolve) => enqueue({ kind: 'alert', message, resolve })),
      confirm: (message) => new Promise<boolean>((resolve) => enqueue({ kind: 'confirm', message, resolve })),
      prompt: (message, defaultValue = '', options = {}) =>
        new Promise<string | null>((resolve) =>
          enqueue({
            kind: 'prompt',
            message,
            defaultValue,
            secret: options.secret === true,
            check: options.check,
            resolve,
          }),
        ),
    }),
    [enqueue],
  );

  // Nobody is left waiting on a dialog that can no longer be answered.
  useEffect(() => () => pending.current.forEach(cancelValue), []);

  const close = useCallback((request: DialogRequest, accepted: boolean, text?: string) => {
    setQueue((list) => list.filter((r) => r.id !== request.id));
    if (!accepted) cancelValue(request);
    else if (request.kind === 'alert') request.resolve();
    else if (request.kind === 'confirm') request.resolve(true);
    else request.resolve(text ?? '');
  }, []);

  const current = queue[0];
  return (
    <DialogContext.Provider value={api}>
      {children}
      {current && <DialogBox key={current.id} request={current} onClose={close} />}
    </DialogContext.Provider>
  );
}

function DialogBox({
  request,
  onClose,
}: {
  request: DialogRequest;
  onClose: (request: DialogRequest, accepted: boolean, text?: string) => void;
}) {
  const [text, setText] = useState(request.kind === 'prompt' ? request.defaultValue : '');
  const inputRef = useRef<HTMLInputElement>(null);
  // What the last check of the entered text said, and whether one runs.
  const [refusal, setRefusal] = useState<string | null>(null);
  const checking = useRef(false);
  const cancel = () => {
    if (!checking.current) onClose(request, false);
  };
  // Every question can be cancelled (an alert by closing it), so Escape always closes.
  const layer = useModal<HTMLDivElement>(cancel);
  const message = refusal === null ? request.message : `${refusal}\n${request.message}`;

  // The text given in advance is selected, so typing replaces it.
  useLayoutEffect(() => inputRef.current?.select(), []);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (checking.current) return;
    if (request.kind === 'prompt' && request.check) {
      // The prompt stays open (and holds the keyboard) while the text is tried.
      checking.current = true;
      const refused = await request.check(text).finally(() => {
        checking.current = false;
      });
      if (refused !== null) {
        setRefusal(refused);
        setText('');
        inputRef.current?.focus();
        return;
      }
    }
    onClose(request, true, text);
  };

  return (
    <div ref={layer} className="dialog-layer">
      <form
        role={request.kind === 'alert' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-label={message}
        onSubmit={(event) => void submit(event)}
        className="card dialog-box"
      >
        <p className="dialog-message keep-lines">{message}</p>
        {request.kind === 'prompt' && (
          <input
            ref={inputRef}
            data-autofocus
            type={request.secret ? 'password' : 'text'}
            aria-label={message}
            autoComplete="off"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        )}
        <div className="dialog-actions">
          {request.kind !== 'alert' && (
            // Every question asked for confirmation is of a step that cannot be undone: it opens
            // on the safe answer, so that Enter pressed at once loses nothing.
            <button
              type="button"
              className="btn btn-secondary"
              data-autofocus={request.kind === 'confirm' ? true : undefined}
              onClick={cancel}
            >
              Cancel
            </button>
          )}
          <button
            type="submit"
            className="btn btn-primary"
            data-autofocus={request.kind === 'alert' ? true : undefined}
          >
            OK
          </button>
        </div>
      </form>
    </div>
  );
}

export function useDialog(): DialogApi {
  const value = useContext(DialogContext);
  if (!value) throw new Error('useDialog must be used within DialogProvider');
  return value;
}
