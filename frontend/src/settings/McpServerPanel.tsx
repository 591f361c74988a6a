import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useDialog } from '../ui/dialog';
import type { CommandArgs, CommandName } from '../api/commands';
import { errorText, invokeCommand } from '../api/invokeCommand';
import type { CatalogueEntry, McpServer } from '../api/records';
import { Spinner } from '../ui/Spinner';
import { capitalise } from '../ui/text';
import { SIGNAL_COLORS, useTheme } from '../state/theme';
import { useToast } from '../ui/toast';
import { DOT } from '../ui/look';
import { Overlay } from '../ui/ViewFrame';
import { LABEL_STYLE, TITLE_STYLE } from './look';

export const PANEL_POLL_MS = 5000;
export const RELOAD_AFTER_CHANGE_MS = 500;

const GROUP_ICONS: Record<string, string> = { core: '🔧', search: '🔍', web: '🌐', dev: '💻', browser: '🌍' };

const EMPTY_FORM = { name: '', description: '', command: 'npx', args: '', env: '' };

/** A list the back end answered, or the empty list when the call failed or answered something else. */
const listOf = <T,>(answer: Promise<T[]>) =>
  answer.then(
    (list) => (Array.isArray(list) ? list : []),
    () => [] as T[],
  );

const entryOf = (catalogue: CatalogueEntry[], s: McpServer) => catalogue.find((c) => c.name === s.name);

/** The groups to show: one per category (even an empty one), then "custom" for the servers not built in. */
export function groupServers(servers: McpServer[], catalogue: CatalogueEntry[], categories: string[]) {
  const groups = categories.map((category) => ({
    name: category,
    servers: servers.filter((s) => entryOf(catalogue, s)?.category === category),
  }));
  const custom = servers.filter((s) => !s.built_in);
  return custom.length ? [...groups, { name: 'custom', servers: custom }] : groups;
}

const needsSetup = (entry: CatalogueEntry | undefined) =>
  !!entry?.env && Object.values(entry.env).some((value) => !value);

const statusColour = (status: string, colors: { accentLime: string; textSecondary: string }) =>
  ({ connected: colors.accentLime, connecting: SIGNAL_COLORS.yellow, error: SIGNAL_COLORS.red })[
    status.toLowerCase()
  ] ?? colors.textSecondary;

const badge = (background: string, color: string): CSSProperties => ({
  fontSize: 10,
  fontWeight: 700,
  padding: '2px 6px',
  borderRadius: 4,
  background,
  color,
});

export function McpServerPanel() {
  const { colors } = useTheme();
  const toast = useToast();
  const dialog = useDialog();
  const [servers, setServers] = useState<McpServer[]>([]);
  const [catalogue, setCatalogue] = useState<CatalogueEntry[]>([]);
  const [toolCount, setToolCount] = useState(0);
  const [categories, setCategories] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<McpServer | null>(null);
  const [adding, setAdding] = useState(false);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [form, setForm] = useState(EMPTY_FORM);

  // Every list falls back to the empty one on its own, so a load never fails.
  const load = useCallback(async () => {
    const [s, c, cats, tools] = await Promise.all([
      listOf(invokeCommand('list_mcp_servers')),
      listOf(invokeCommand('get_builtin_mcp_servers')),
      listOf(invokeCommand('get_mcp_categories')),
      listOf(invokeCommand('list_mcp_tools')),
    ]);
    setServers(s);
    setCatalogue(c);
    setCategories(cats);
    setToolCount(tools.length);
    setLoading(false);
  }, []);

  // Reloads due shortly after a change; cleared with the panel so none calls the back end later.
  const pendingReloads = useRef(new Set<ReturnType<typeof setTimeout>>());
  const reloadSoon = useCallback(() => {
    const timer = setTimeout(() => {
      pendingReloads.current.delete(timer);
      void load();
    }, RELOAD_AFTER_CHANGE_MS);
    pendingReloads.current.add(timer);
  }, [load]);

  useEffect(() => {
    void load();
    const timer = setInterval(load, PANEL_POLL_MS);
    const pending = pendingReloads.current;
    return () => {
      clearInterval(timer);
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, [load]);

  /**
   * Runs one change; on success tells `done`, then reloads shortly after. On failure tells
   * `failure`, or what `failure` makes of the reason.
   */
  const change = async <Name extends CommandName>(
    cmd: Name,
    args: () => CommandArgs<Name>,
    done: string,
    failure: string | ((reason: string) => string),
    lead: string,
  ) => {
    try {
      await invokeCommand(cmd, args());
      toast.success(done);
      reloadSoon();
      return true;
    } catch (error) {
      console.error(lead, error);
      toast.error(typeof failure === 'string' ? failure : failure(errorText(error)));
      return false;
    }
  };

  const toggle = (s: McpServer) =>
    change(
      'toggle_mcp_server',
      () => ({ name: s.name, enabled: !s.enabled }),
      `${s.name} ${s.enabled ? 'disabled' : 'enabled'}`,
      'Failed to toggle server',
      'Failed to toggle server:',
    );

  const add = async () => {
    if (!form.name || !form.command) return toast.error('Name and command are required');
    const ok = await change(
      'add_mcp_server',
      () => ({
        name: form.name,
        description: form.description,
        command: form.command,
        args: form.args.split(' ').filter((piece) => piece.trim()),
        // Any other shape than names to texts is refused by the back end, with its own text.
        ...(form.env && { env: JSON.parse(form.env) as Record<string, string> }),
        enabled: true,
      }),
      `${form.name} added successfully`,
      (reason) => `Failed to add server: ${reason}`,
      'Failed to add server:',
    );
    if (ok) {
      setAdding(false);
      setForm(EMPTY_FORM);
    }
  };

  const remove = async (s: McpServer) => {
    if (!(await dialog.confirm(`Remove ${s.name}? This cannot be undone.`))) return;
    if (
      await change(
        'remove_mcp_server',
        () => ({ name: s.name }),
        `${s.name} removed`,
        'Failed to remove server',
        'Failed to remove server:',
      )
    )
      setSelected(null);
  };

  const updateVariables = async (s: McpServer) => {
    const ok = await change(
      'update_mcp_server_config',
      () => ({ name: s.name, env: typed }),
      'Environment variables updated',
      'Failed to update configuration',
      'Failed to update config:',
    );
    if (ok) {
      setSelected(null);
      setTyped({});
    }
  };

  if (loading) {
    return (
      <section className="card" style={{ display: 'flex', justifyContent: 'center', padding: 40 }}>
        <Spinner size="md" />
      </section>
    );
  }

  const selectedEnv = selected ? entryOf(catalogue, selected)?.env : undefined;
  const secondary = { color: colors.textSecondary };

  return (
    <section className="card" aria-label="MCP Servers">
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 8 }}>
        <h2 style={{ fontSize: 20 }}>MCP Servers</h2>
        <button type="button" className="btn btn-primary btn-small" onClick={() => setAdding(true)}>
          + Add Server
        </button>
      </div>
      <p style={{ fontSize: 13, marginBottom: 16, ...secondary }}>
        MCP (Model Context Protocol) servers provide {toolCount} tools across {servers.length} servers
      </p>

      {groupServers(servers, catalogue, categories).map((group) => (
        <div key={group.name} role="group" aria-label={group.name} style={{ marginBottom: 16 }}>
          <h3 style={{ fontFamily: 'var(--font-body)', fontSize: 14, fontWeight: 600, marginBottom: 8, ...secondary }}>
            {GROUP_ICONS[group.name] ?? '📦'} {capitalise(group.name)}
          </h3>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            {group.servers.map((s) => (
              <div
                key={s.name}
                data-testid={`server-${s.name}`}
                onClick={() => setSelected(s)}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 12,
                  padding: '14px 16px',
                  background: colors.bg,
                  borderRadius: 8,
                  border: `2px solid ${s.enabled ? colors.accentBlue : 'var(--text)'}`,
                  cursor: 'pointer',
                }}
              >
                <span data-testid="status-dot" style={{ ...DOT, background: statusColour(s.status, colors) }} />
                {/* The row opens the details on a click anywhere; this button is the keyboard's way there. */}
                <button
                  type="button"
                  className="plain-button"
                  aria-haspopup="dialog"
                  onClick={(e) => {
                    e.stopPropagation();
                    setSelected(s);
                  }}
                  style={{ flex: 1, minWidth: 0 }}
                >
                  <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                    <span className="wrap-anywhere" style={{ fontSize: 14, fontWeight: 600 }}>
                      {s.name}
                    </span>
                    {s.built_in && <span style={badge(colors.accentBlue, 'var(--bg-secondary)')}>BUILT-IN</span>}
                    {needsSetup(entryOf(catalogue, s)) && (
                      <span style={badge('var(--yellow)', 'var(--on-accent)')}>NEEDS SETUP</span>
                    )}
                  </div>
                  <div className="wrap-anywhere" style={{ fontSize: 12, ...secondary }}>
                    {s.description}
                    {s.enabled && s.status === 'connected' && (
                      <span style={{ color: 'var(--text-lime)' }}> • {s.tool_count} tools available</span>
                    )}
                  </div>
                  {s.error && (
                    <div className="keep-lines" style={{ fontSize: 11, color: 'var(--text-red)' }}>
                      Error: {s.error}
                    </div>
                  )}
                </button>
                <button
                  type="button"
                  role="switch"
                  aria-checked={s.enabled}
                  aria-label={`Switch ${s.name}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    void toggle(s);
                  }}
                  style={{
                    position: 'relative',
                    flexShrink: 0,
                    width: 48,
                    height: 28,
                    borderRadius: 14,
                    border: 'none',
                    cursor: 'pointer',
                    background: s.enabled ? colors.accentLime : colors.bg,
                  }}
                >
                  <span
                    style={{
                      position: 'absolute',
                      top: 4,
                      left: s.enabled ? 24 : 2,
                      width: 20,
                      height: 20,
                      borderRadius: '50%',
                      // Dark on the lime track, and the page's text colour on the page-coloured one.
                      background: s.enabled ? 'var(--on-accent)' : 'var(--text)',
                    }}
                  />
                </button>
              </div>
            ))}
          </div>
        </div>
      ))}

      {selected && (
        <PanelDialog title={selected.name} onClose={() => setSelected(null)}>
          <p className="wrap-anywhere" style={{ fontSize: 14, marginBottom: 16 }}>
            {selected.description}
          </p>
          {selectedEnv && (
            // A form, so that Enter in a variable's field sends them as the button does.
            <form
              onSubmit={(e) => {
                e.preventDefault();
                void updateVariables(selected);
              }}
              style={{ marginBottom: 16 }}
            >
              <h4 style={{ fontSize: 16, marginBottom: 12 }}>Environment Variables</h4>
              {Object.keys(selectedEnv).map((key) => (
                <div key={key} style={{ marginBottom: 12 }}>
                  <label htmlFor={`env-${key}`} style={LABEL_STYLE}>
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
          <div style={{ display: 'flex', justifyContent: 'space-between' }}>
            {!selected.built_in ? (
              <button
                type="button"
                className="btn btn-ghost btn-small"
                style={{ color: 'var(--text-red)' }}
                onClick={() => remove(selected)}
              >
                Remove Server
              </button>
            ) : (
              <span />
            )}
            <button type="button" className="btn btn-ghost btn-small" onClick={() => setSelected(null)}>
              Close
            </button>
          </div>
        </PanelDialog>
      )}

      {adding && (
        <PanelDialog title="Add MCP Server" onClose={() => setAdding(false)}>
          {/* A form, so that Enter in a field adds the server as the button does. */}
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void add();
            }}
          >
            <div style={{ display: 'flex', flexDirection: 'column', gap: 16, marginBottom: 24 }}>
              {(
                [
                  ['name', 'Name *', 'my-server'],
                  ['description', 'Description', 'What does this server do?'],
                  ['command', 'Command *', 'npx'],
                  ['args', 'Arguments (space-separated)', '-y @modelcontextprotocol/server-...'],
                ] as const
              ).map(([key, label, placeholder]) => (
                <div key={key}>
                  <label htmlFor={`add-${key}`} style={LABEL_STYLE}>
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
                <label htmlFor="add-env" style={LABEL_STYLE}>
                  Environment Variables (JSON)
                </label>
                <textarea
                  id="add-env"
                  rows={3}
                  placeholder='{"API_KEY": "value"}'
                  value={form.env}
                  onChange={(e) => setForm((f) => ({ ...f, env: e.target.value }))}
                  style={{ fontFamily: 'var(--font-mono)', resize: 'vertical' }}
                />
              </div>
            </div>
            <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 12 }}>
              <button type="button" className="btn btn-ghost" onClick={() => setAdding(false)}>
                Cancel
              </button>
              <button type="submit" className="btn btn-primary">
                Add Server
              </button>
            </div>
          </form>
        </PanelDialog>
      )}
    </section>
  );
}

function PanelDialog({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  const { colors } = useTheme();
  return (
    <Overlay shade={0.7} onClose={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="dialog-fits"
        style={{
          width: '90%',
          maxWidth: 600,
          background: colors.bgCard,
          border: '2px solid var(--text)',
          borderRadius: 'var(--radius-card)',
          padding: 24,
          boxShadow: 'var(--shadow-hard-lg)',
        }}
      >
        <h3 className="wrap-anywhere" style={{ ...TITLE_STYLE, marginBottom: 8 }}>
          {title}
        </h3>
        {children}
      </div>
    </Overlay>
  );
}
