import { useCallback, useEffect, useRef, useState } from 'react';
import { useDialog } from '../ui/dialog';
import type { CommandArgs, CommandName } from '../api/commands';
import { errorText, invokeCommand } from '../api/invokeCommand';
import type { CatalogueEntry, MCPServerSetting, McpServer, McpTool } from '../api/records';
import { Spinner } from '../ui/Spinner';
import { capitalise } from '../ui/text';
import { COLORS, SIGNAL_COLORS } from '../state/theme';
import { useToast } from '../ui/toast';
import { AddServerDialog, EMPTY_FORM, ServerDialog, type CommandLineOf } from './McpServerDialogs';

export const PANEL_POLL_MS = 5000;
export const RELOAD_AFTER_CHANGE_MS = 500;

const GROUP_ICONS: Record<string, string> = { core: '🔧', search: '🔍', web: '🌐', dev: '💻', browser: '🌍' };

/** A list the back end answered, or the empty list when the call failed or answered something else. */
const listOf = <T,>(answer: Promise<T[]>) =>
  answer.then(
    (list) => (Array.isArray(list) ? list : []),
    () => [] as T[],
  );

const entryOf = (catalogue: CatalogueEntry[], s: McpServer) => catalogue.find((c) => c.name === s.name);

/**
 * The groups to show: one per category (even an empty one); then "other" for the runtime's
 * built-in servers that the catalogue does not name (a distro may switch them on); then
 * "custom" for the servers not built in.
 */
export function groupServers(servers: McpServer[], catalogue: CatalogueEntry[], categories: string[]) {
  const groups = categories.map((category) => ({
    name: category,
    servers: servers.filter((s) => entryOf(catalogue, s)?.category === category),
  }));
  const other = servers.filter((s) => s.built_in && !entryOf(catalogue, s));
  const custom = servers.filter((s) => !s.built_in);
  return [
    ...groups,
    ...(other.length ? [{ name: 'other', servers: other }] : []),
    ...(custom.length ? [{ name: 'custom', servers: custom }] : []),
  ];
}

/** The servers that have a card, and the tools of those servers: what the summary counts. */
export function shownCounts(groups: ReturnType<typeof groupServers>, tools: McpTool[]) {
  const shown = new Set(groups.flatMap((group) => group.servers.map((s) => s.name)));
  return { servers: shown.size, tools: tools.filter((tool) => shown.has(tool.server_name)).length };
}

const needsSetup = (entry: CatalogueEntry | undefined) =>
  !!entry?.env && Object.values(entry.env).some((value) => !value);

const statusColour = (status: string) =>
  ({ connected: COLORS.accentLime, connecting: SIGNAL_COLORS.yellow, error: SIGNAL_COLORS.red })[
    status.toLowerCase()
  ] ?? COLORS.textSecondary;

/**
 * `settingsServers`: the settings' own server list, where the user's servers are kept with the
 * command lines they were typed with (the runtime does not tell them).
 */
export function McpServerPanel({ settingsServers = [] }: { settingsServers?: MCPServerSetting[] }) {
  const toast = useToast();
  const dialog = useDialog();
  const [servers, setServers] = useState<McpServer[]>([]);
  const [catalogue, setCatalogue] = useState<CatalogueEntry[]>([]);
  const [tools, setTools] = useState<McpTool[]>([]);
  const [categories, setCategories] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  // By name, so that the details show the server as the last load found it.
  const [selectedName, setSelectedName] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [form, setForm] = useState(EMPTY_FORM);
  // The command lines of the servers added here, as they were typed.
  const [added, setAdded] = useState<Record<string, CommandLineOf>>({});

  // Servers just added or switched on, until their start has been told. An added server is
  // told added at the first load after the addition ("told" then, while one still starting
  // could yet fail); a server switched on is told enabled only once a load shows it running.
  const starting = useRef(new Map<string, { after: number; told: boolean; switchedOn: boolean }>());
  const loadsBegun = useRef(0);
  const tellStarts = useCallback(
    (list: McpServer[], load: number) => {
      for (const [name, start] of starting.current) {
        // A load begun before the change was answered knows nothing of it.
        if (load <= start.after) continue;
        const s = list.find((x) => x.name === name);
        if (s?.status === 'error') {
          toast.error(`Failed to start ${name}: ${s.error ?? s.status}`);
          starting.current.delete(name);
          continue;
        }
        if (start.switchedOn) {
          if (s?.status === 'connected') toast.success(`${name} enabled`);
          if (s?.status !== 'connecting') starting.current.delete(name);
          continue;
        }
        if (!start.told) toast.success(`${name} added successfully`);
        if (s?.status === 'connecting') starting.current.set(name, { ...start, told: true });
        else starting.current.delete(name);
      }
    },
    [toast],
  );

  // Every list falls back to the empty one on its own, so a load never fails.
  const load = useCallback(async () => {
    const begun = ++loadsBegun.current;
    const [s, c, cats, toolList] = await Promise.all([
      listOf(invokeCommand('list_mcp_servers')),
      listOf(invokeCommand('get_builtin_mcp_servers')),
      listOf(invokeCommand('get_mcp_categories')),
      listOf(invokeCommand('list_mcp_tools')),
    ]);
    setServers(s);
    setCatalogue(c);
    setCategories(cats);
    setTools(toolList);
    setLoading(false);
    tellStarts(s, begun);
  }, [tellStarts]);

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
    done: string | null,
    failure: string | ((reason: string) => string),
    lead: string,
  ) => {
    try {
      await invokeCommand(cmd, args());
      if (done !== null) toast.success(done);
      reloadSoon();
      return true;
    } catch (error) {
      console.error(lead, error);
      toast.error(typeof failure === 'string' ? failure : failure(errorText(error)));
      return false;
    }
  };

  const toggle = async (s: McpServer) => {
    const switchingOn = !s.enabled;
    starting.current.delete(s.name);
    const ok = await change(
      'toggle_mcp_server',
      () => ({ name: s.name, enabled: switchingOn }),
      // Told once the server runs, or why it could not start, by the loads that follow.
      switchingOn ? null : `${s.name} disabled`,
      'Failed to toggle server',
      'Failed to toggle server:',
    );
    if (ok && switchingOn) starting.current.set(s.name, { after: loadsBegun.current, told: false, switchedOn: true });
  };

  const add = async () => {
    if (!form.name || !form.command) return toast.error('Name and command are required');
    const name = form.name;
    const commandLine = { command: form.command, args: form.args.split(' ').filter((piece) => piece.trim()) };
    const ok = await change(
      'add_mcp_server',
      () => ({
        name: form.name,
        description: form.description,
        ...commandLine,
        // Any other shape than names to texts is refused by the back end, with its own text.
        ...(form.env && { env: JSON.parse(form.env) as Record<string, string> }),
        enabled: true,
      }),
      // Told once the next load shows whether the server could start.
      null,
      (reason) => `Failed to add server: ${reason}`,
      'Failed to add server:',
    );
    if (ok) {
      starting.current.set(name, { after: loadsBegun.current, told: false, switchedOn: false });
      setAdded((lines) => ({ ...lines, [name]: commandLine }));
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
      setSelectedName(null);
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
      setSelectedName(null);
      setTyped({});
    }
  };

  if (loading) {
    return (
      <section className="card settings-mcp-loading">
        <Spinner size="md" />
      </section>
    );
  }

  const groups = groupServers(servers, catalogue, categories);
  const counts = shownCounts(groups, tools);
  const selected = servers.find((s) => s.name === selectedName) ?? null;
  return (
    <section className="card" aria-label="MCP Servers">
      <div className="settings-mcp-head">
        <h2 className="settings-mcp-title">MCP Servers</h2>
        <button type="button" className="btn btn-primary btn-small" onClick={() => setAdding(true)}>
          + Add Server
        </button>
      </div>
      <p className="settings-mcp-summary">
        MCP (Model Context Protocol) servers provide {counts.tools} tools across {counts.servers} servers
      </p>

      {groups.map((group) => (
        <div key={group.name} role="group" aria-label={group.name} className="settings-block">
          <h3 className="settings-group-title">
            {GROUP_ICONS[group.name] ?? '📦'} {capitalise(group.name)}
          </h3>
          <div className="settings-servers">
            {group.servers.map((s) => (
              <ServerRow
                key={s.name}
                server={s}
                needsSetup={needsSetup(entryOf(catalogue, s))}
                onOpen={() => setSelectedName(s.name)}
                onToggle={() => void toggle(s)}
              />
            ))}
          </div>
        </div>
      ))}

      {selected && (
        <ServerDialog
          server={selected}
          commandLine={added[selected.name] ?? settingsServers.find((s) => s.name === selected.name)}
          env={entryOf(catalogue, selected)?.env}
          typed={typed}
          setTyped={setTyped}
          onUpdate={() => void updateVariables(selected)}
          onRemove={() => void remove(selected)}
          onClose={() => setSelectedName(null)}
        />
      )}

      {adding && (
        <AddServerDialog form={form} setForm={setForm} onAdd={() => void add()} onClose={() => setAdding(false)} />
      )}
    </section>
  );
}

function ServerRow({
  server: s,
  needsSetup,
  onOpen,
  onToggle,
}: {
  server: McpServer;
  needsSetup: boolean;
  onOpen: () => void;
  onToggle: () => void;
}) {
  return (
    <div
      data-testid={`server-${s.name}`}
      onClick={onOpen}
      className={s.enabled ? 'settings-server settings-server-on' : 'settings-server'}
    >
      <span data-testid="status-dot" className="settings-dot" style={{ background: statusColour(s.status) }} />
      {/* The row opens the details on a click anywhere; this button is the keyboard's way there. */}
      <button
        type="button"
        className="plain-button settings-server-open"
        aria-haspopup="dialog"
        onClick={(e) => {
          e.stopPropagation();
          onOpen();
        }}
      >
        <div className="settings-server-line">
          <span className="wrap-anywhere settings-server-name">{s.name}</span>
          {s.built_in && <span className="settings-badge settings-badge-built-in">BUILT-IN</span>}
          {needsSetup && <span className="settings-badge settings-badge-setup">NEEDS SETUP</span>}
        </div>
        <div className="wrap-anywhere settings-quiet">
          {s.description}
          {s.enabled && s.status === 'connected' && (
            <span className="settings-tools"> • {s.tool_count} tools available</span>
          )}
        </div>
        {s.error && <div className="keep-lines settings-server-error">Error: {s.error}</div>}
      </button>
      {/* Off: a page-coloured track, the knob on the left; on: a lime track, the knob on the right. */}
      <button
        type="button"
        role="switch"
        className="settings-switch"
        aria-checked={s.enabled}
        aria-label={`Switch ${s.name}`}
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        <span className="settings-switch-knob" />
      </button>
    </div>
  );
}
