import type { Dispatch, ReactNode, SetStateAction } from 'react';
import type { MCPServerSetting, McpServer } from '../api/records';
import { Overlay } from '../ui/ViewFrame';

export const EMPTY_FORM = { name: '', description: '', command: 'npx', args: '', env: '' };

export type ServerForm = typeof EMPTY_FORM;

const ADD_FIELDS = [
  ['name', 'Name *', 'my-server'],
  ['description', 'Description', 'What does this server do?'],
  ['command', 'Command *', 'npx'],
  ['args', 'Arguments (space-separated)', '-y @modelcontextprotocol/server-...'],
] as const;

function PanelDialog({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  return (
    <Overlay shade={0.7} onClose={onClose}>
      <div role="dialog" aria-modal="true" aria-label={title} className="dialog-fits settings-dialog">
        <h3 className="wrap-anywhere settings-title settings-dialog-title">{title}</h3>
        {children}
      </div>
    </Overlay>
  );
}

// An argument that holds a blank is shown quoted, so that the list reads as it is passed.
const shownArgument = (arg: string) => (arg === '' || /\s/.test(arg) ? JSON.stringify(arg) : arg);

/** How a server is started, as the user typed it. */
export type CommandLineOf = Pick<MCPServerSetting, 'command' | 'args'>;

/** How a server of the user's own is started, when the page knows it, and why it last failed. */
function CommandLine({
  commandLine,
  error,
}: {
  commandLine: CommandLineOf | undefined;
  error: string | null | undefined;
}) {
  const rows: [term: string, value: string][] = commandLine
    ? [
        ['Command', commandLine.command],
        ['Arguments', commandLine.args.map(shownArgument).join(' ') || 'none'],
      ]
    : [];
  rows.push(['Last error', error || 'none']);
  return (
    <dl className="settings-block settings-command-line">
      {rows.map(([term, value]) => (
        <div key={term}>
          <dt className="settings-label">{term}</dt>
          <dd className={term === 'Last error' ? 'keep-lines wrap-anywhere' : 'wrap-anywhere settings-mono'}>
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

/** A server's details: its description, the fields of its catalogue variables, and its removal. */
export function ServerDialog({
  server,
  commandLine,
  env,
  typed,
  setTyped,
  onUpdate,
  onRemove,
  onClose,
}: {
  server: McpServer;
  commandLine: CommandLineOf | undefined;
  env: Record<string, string> | undefined;
  typed: Record<string, string>;
  setTyped: Dispatch<SetStateAction<Record<string, string>>>;
  onUpdate: () => void;
  onRemove: () => void;
  onClose: () => void;
}) {
  return (
    <PanelDialog title={server.name} onClose={onClose}>
      <p className="wrap-anywhere settings-server-about">{server.description}</p>
      {!server.built_in && <CommandLine commandLine={commandLine} error={server.error} />}
      {env && (
        // A form, so that Enter in a variable's field sends them as the button does.
        <form
          onSubmit={(e) => {
            e.preventDefault();
            onUpdate();
          }}
          className="settings-block"
        >
          <h4 className="settings-env-title">Environment Variables</h4>
          {Object.keys(env).map((key) => (
            <div key={key} className="settings-env-field">
              <label htmlFor={`env-${key}`} className="settings-label">
                {key}
              </label>
              <input
                id={`env-${key}`}
                type="password"
                autoComplete="off"
                placeholder={`Enter ${key}...`}
                value={typed[key] ?? ''}
                onChange={(e) => setTyped((t) => ({ ...t, [key]: e.target.value }))}
              />
            </div>
          ))}
          <button type="submit" className="btn btn-primary btn-small">
            Update Configuration
          </button>
        </form>
      )}
      <div className="settings-dialog-actions">
        {!server.built_in ? (
          <button type="button" className="btn btn-ghost btn-small settings-remove" onClick={onRemove}>
            Remove Server
          </button>
        ) : (
          <span />
        )}
        <button type="button" className="btn btn-ghost btn-small" onClick={onClose}>
          Close
        </button>
      </div>
    </PanelDialog>
  );
}

/** The form of a server of the user's own. */
export function AddServerDialog({
  form,
  setForm,
  onAdd,
  onClose,
}: {
  form: ServerForm;
  setForm: Dispatch<SetStateAction<ServerForm>>;
  onAdd: () => void;
  onClose: () => void;
}) {
  return (
    <PanelDialog title="Add MCP Server" onClose={onClose}>
      {/* A form, so that Enter in a field adds the server as the button does. */}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          onAdd();
        }}
      >
        <div className="settings-add-fields">
          {ADD_FIELDS.map(([key, label, placeholder]) => (
            <div key={key}>
              <label htmlFor={`add-${key}`} className="settings-label">
                {label}
              </label>
              <input
                id={`add-${key}`}
                placeholder={placeholder}
                value={form[key]}
                onChange={(e) => setForm((f) => ({ ...f, [key]: e.target.value }))}
              />
            </div>
          ))}
          <div>
            <label htmlFor="add-env" className="settings-label">
              Environment Variables (JSON)
            </label>
            <textarea
              id="add-env"
              className="settings-env-json"
              rows={3}
              placeholder='{"API_KEY": "value"}'
              value={form.env}
              onChange={(e) => setForm((f) => ({ ...f, env: e.target.value }))}
            />
          </div>
        </div>
        <div className="settings-add-actions">
          <button type="button" className="btn btn-ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary">
            Add Server
          </button>
        </div>
      </form>
    </PanelDialog>
  );
}
