import { useCallback, useEffect, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useAgentState } from '../state/agentState';
import { errorText, invokeCommand } from '../api/invokeCommand';
import { PROVIDER_MODELS, type ProviderId } from '../api/models';
import { DEFAULT_SETTINGS, type GatewayStatus, type OrvaneDesktopSettings } from '../api/records';
import { Spinner } from '../ui/Spinner';
import { capitalise } from '../ui/text';
import { SIGNAL_COLORS, useTheme, type ThemeChoice } from '../state/theme';
import { useToast } from '../ui/toast';
import { ViewFrame, ViewHeader } from '../ui/ViewFrame';
import { McpServerPanel } from './McpServerPanel';
import './settings.css';

type Option = readonly [value: string, label: string];

export const PROVIDERS: readonly Option[] = [
  ['anthropic', 'Anthropic'],
  ['openai', 'OpenAI'],
  ['ollama', 'Ollama (Local)'],
];

export const MODELS: Readonly<Record<string, readonly Option[]>> = {
  anthropic: [
    ['claude-sonnet-4-5', 'Claude Sonnet 4.5'],
    ['claude-haiku-4-5', 'Claude Haiku 4.5'],
    ['claude-opus-4-6', 'Claude Opus 4.6'],
  ],
  openai: [
    ['gpt-4o', 'GPT-4o'],
    ['gpt-4o-mini', 'GPT-4o Mini'],
    ['o1', 'o1'],
  ],
  ollama: [
    ['qwen3-coder', 'Qwen 3 Coder'],
    ['llama3.1', 'Llama 3.1'],
    ['mistral', 'Mistral'],
  ],
};

const THEMES: readonly (readonly [value: ThemeChoice, icon: string])[] = [
  ['light', '☀️ '],
  ['dark', '🌙 '],
  ['system', '🖥️ '],
];

export const STATUS_POLL_MS = 5000;

const modelsOf = (provider: string) => MODELS[provider] ?? MODELS.anthropic!;

/**
 * The models the drop-down offers: the provider's own list, then those the setup wizard
 * offers for it besides, then the stored model when neither has it, so that the view
 * always shows the model that is stored and used.
 */
export function modelChoices(provider: string, stored: string): readonly Option[] {
  const own = modelsOf(provider);
  const offered = new Set(own.map(([value]) => value));
  const fromWizard = (PROVIDER_MODELS[provider as ProviderId] ?? [])
    .filter(({ value }) => !offered.has(value))
    .map(({ value, label }): Option => [value, label]);
  const list = [...own, ...fromWizard];
  return stored === '' || list.some(([value]) => value === stored) ? list : [...list, [stored, stored]];
}

const options = (list: readonly Option[]) =>
  list.map(([value, label]) => (
    <option key={value} value={value}>
      {label}
    </option>
  ));

function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="settings-block">
      <label htmlFor={id} className="settings-label">
        {label}
      </label>
      {children}
    </div>
  );
}

function Card({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <section className="card settings-section">
      {title && <h2 className="settings-title">{title}</h2>}
      {children}
    </section>
  );
}

function GatewayCard({
  status,
  restarting,
  onRestart,
}: {
  status: GatewayStatus;
  restarting: boolean;
  onRestart: () => void;
}) {
  const fill = status.running ? 'var(--accent-lime)' : SIGNAL_COLORS.red;
  return (
    <Card>
      <div className="settings-gateway">
        <span
          data-testid="gateway-dot"
          className="settings-gateway-dot"
          // The dark ring keeps the dot visible on a light card; the glow is the fill's own.
          style={{ background: fill, boxShadow: `0 0 0 2px var(--on-accent), 0 0 8px ${fill}` }}
        />
        <div className="settings-gateway-text">
          <div className="settings-gateway-state">Gateway Status: {status.status}</div>
          {status.running && status.port != null && (
            <div className="settings-quiet">
              Running on port {status.port} (PID: {status.pid})
            </div>
          )}
          {!status.running && status.error && <div className="gateway-error settings-quiet">{status.error}</div>}
        </div>
        <button type="button" className="btn btn-secondary btn-small" disabled={restarting} onClick={onRestart}>
          {restarting ? 'Restarting...' : 'Restart Agent'}
        </button>
      </div>
    </Card>
  );
}

function ApiKeyField({
  settings,
  edit,
  keyShown,
  onToggleKey,
  validating,
  onValidate,
  onKeyDown,
}: {
  settings: OrvaneDesktopSettings;
  edit: (changes: Partial<OrvaneDesktopSettings>) => void;
  keyShown: boolean;
  onToggleKey: () => void;
  validating: boolean;
  onValidate: () => void;
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
}) {
  return (
    <Field id="api-key" label="API Key">
      <div className="settings-row">
        <div className="settings-key-box">
          <input
            id="api-key"
            className="settings-key-input"
            onKeyDown={onKeyDown}
            type={keyShown ? 'text' : 'password'}
            autoComplete="off"
            placeholder={settings.provider === 'anthropic' ? 'sk-ant-...' : 'sk-proj-...'}
            value={settings.apiKey ?? ''}
            onChange={(e) => edit({ apiKey: e.target.value })}
          />
          <button
            type="button"
            className="settings-key-toggle"
            aria-label={keyShown ? 'Hide key' : 'Show key'}
            onClick={onToggleKey}
          >
            {keyShown ? '🙈' : '👁️'}
          </button>
        </div>
        <button
          type="button"
          className="btn btn-secondary settings-validate"
          disabled={validating || !settings.apiKey}
          onClick={onValidate}
        >
          {validating ? '...' : 'Validate'}
        </button>
      </div>
      <p className="settings-quiet settings-key-note">Your API key is stored securely and never leaves your device</p>
    </Field>
  );
}

function ThemeCard({ theme, onChoose }: { theme: ThemeChoice; onChoose: (theme: ThemeChoice) => void }) {
  return (
    <Card title="Appearance">
      <span className="settings-label">Theme</span>
      <div className="settings-row">
        {THEMES.map(([value, icon]) => (
          <button
            key={value}
            type="button"
            className="settings-theme"
            aria-pressed={theme === value}
            onClick={() => onChoose(value)}
          >
            {icon}
            {capitalise(value)}
          </button>
        ))}
      </div>
    </Card>
  );
}

function SaveButton({ saving, onSave }: { saving: boolean; onSave: () => void }) {
  return (
    <button
      type="button"
      className="btn btn-primary settings-save"
      style={{ opacity: saving ? 0.6 : 1 }}
      disabled={saving}
      onClick={onSave}
    >
      {saving ? (
        <>
          <Spinner size="sm" /> Saving...
        </>
      ) : (
        'Save Changes'
      )}
    </button>
  );
}

export function SettingsView() {
  const { choice: theme, setTheme, adoptTheme } = useTheme();
  const toast = useToast();
  const { refresh: refreshAgent, unlock: unlockWallet } = useAgentState();
  const [settings, setSettings] = useState<OrvaneDesktopSettings>(DEFAULT_SETTINGS);
  const [status, setStatus] = useState<GatewayStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [validating, setValidating] = useState(false);
  const [keyShown, setKeyShown] = useState(false);
  const [restarting, setRestarting] = useState(false);

  const edit = (changes: Partial<OrvaneDesktopSettings>) => setSettings((s) => ({ ...s, ...changes }));

  const loadStatus = useCallback(async () => {
    try {
      setStatus(await invokeCommand('sidecar_status'));
    } catch (error) {
      console.error('Failed to load Gateway status:', error);
    }
  }, []);

  useEffect(() => {
    invokeCommand('load_settings')
      .then((loaded) => {
        setSettings(loaded);
        adoptTheme(loaded.theme);
      })
      .catch((error) => {
        console.error('Failed to load settings:', error);
        toast.error('Failed to load settings');
      })
      .finally(() => setLoading(false));
    void loadStatus();
    const timer = setInterval(loadStatus, STATUS_POLL_MS);
    return () => clearInterval(timer);
    // Loads once per visit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async () => {
    // A pasted key often brings a blank or a line break along, which the provider refuses.
    const saved = { ...settings, apiKey: settings.apiKey?.trim() ?? null, agentName: settings.agentName.trim(), theme };
    if (saved.agentName === '') return toast.error('Please enter an agent name');
    setSaving(true);
    try {
      await invokeCommand('save_settings', { settings: saved });
      setSettings(saved);
      toast.success('Settings saved successfully');
      // The save stores the agent's name too, which the navigation bar shows.
      void refreshAgent();
    } catch (error) {
      console.error('Failed to save settings:', error);
      toast.error(`Failed to save settings: ${errorText(error)}`);
    } finally {
      setSaving(false);
    }
  };

  const validate = async () => {
    const apiKey = (settings.apiKey ?? '').trim();
    if (!apiKey) return toast.error('Please enter an API key');
    setValidating(true);
    try {
      const { provider, model } = settings;
      if ((await invokeCommand('validate_api_key', { provider, apiKey, model })) === true)
        toast.success('API key is valid!');
    } catch (error) {
      toast.error(`API key validation failed: ${errorText(error)}`);
    } finally {
      setValidating(false);
    }
  };

  const browse = async () => {
    try {
      const folder = await invokeCommand('pick_workspace_folder');
      if (folder) edit({ workspacePath: folder });
    } catch (error) {
      console.error('Failed to pick folder:', error);
      toast.error('Failed to select folder');
    }
  };

  const restart = async () => {
    setRestarting(true);
    await save();
    // The agent starts only with the wallet unlocked: asked first, so that one restart starts both.
    await unlockWallet();
    try {
      const { agent_error: agentError } = await invokeCommand('update_gateway_config_with_settings');
      if (agentError) toast.error(`Gateway restarted; the agent could not start: ${agentError}`);
      else toast.success('Agent and gateway restarted with new configuration');
      void refreshAgent();
    } catch (error) {
      toast.error(`Failed to restart Gateway: ${errorText(error)}`);
    } finally {
      void loadStatus();
      setRestarting(false);
    }
  };

  const chooseTheme = (chosen: ThemeChoice) => {
    setTheme(chosen);
    toast.success(`Theme changed to ${chosen}`);
  };

  if (loading) {
    return (
      <div className="settings-loading">
        <Spinner size="lg" />
      </div>
    );
  }

  // Enter in one of the view's fields saves, as "Save Changes" does.
  const saveOnEnter = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter' || saving) return;
    event.preventDefault();
    void save();
  };
  return (
    <ViewFrame maxWidth={900} footer={<SaveButton saving={saving} onSave={save} />}>
      <ViewHeader title="Settings" subtitle="Configure your agent and workspace" />

      {status && <GatewayCard status={status} restarting={restarting} onRestart={restart} />}

      <Card title="AI Provider">
        <Field id="provider" label="Provider">
          <select
            id="provider"
            value={settings.provider}
            // A key belongs to the provider it was typed for: another provider starts with an
            // empty field, as in the setup wizard.
            onChange={(e) => edit({ provider: e.target.value, model: modelsOf(e.target.value)[0]![0], apiKey: '' })}
          >
            {options(PROVIDERS)}
          </select>
        </Field>
        <Field id="model" label="Model">
          <select id="model" value={settings.model} onChange={(e) => edit({ model: e.target.value })}>
            {options(modelChoices(settings.provider, settings.model))}
          </select>
        </Field>
        {settings.provider !== 'ollama' && (
          <ApiKeyField
            settings={settings}
            edit={edit}
            keyShown={keyShown}
            onToggleKey={() => setKeyShown((shown) => !shown)}
            validating={validating}
            onValidate={validate}
            onKeyDown={saveOnEnter}
          />
        )}
      </Card>

      <Card title="Agent">
        <Field id="agent-name" label="Agent Name">
          <input
            id="agent-name"
            onKeyDown={saveOnEnter}
            placeholder="Enter agent name"
            value={settings.agentName}
            onChange={(e) => edit({ agentName: e.target.value })}
          />
        </Field>
        <Field id="workspace-path" label="Workspace Path">
          <div className="settings-row">
            <input
              id="workspace-path"
              onKeyDown={saveOnEnter}
              placeholder="~/Orvane/workspace"
              value={settings.workspacePath}
              onChange={(e) => edit({ workspacePath: e.target.value })}
            />
            <button type="button" className="btn btn-secondary" onClick={browse}>
              Browse...
            </button>
          </div>
        </Field>
      </Card>

      <div className="settings-section">
        <McpServerPanel settingsServers={settings.mcpServers} />
      </div>

      <ThemeCard theme={theme} onChoose={chooseTheme} />

      <p className="card-flat settings-restart-note">
        ⚠️ <strong>Note:</strong> Changes to AI provider, model, or MCP servers will take effect after clicking
        &quot;Restart Agent&quot;.
      </p>
    </ViewFrame>
  );
}
