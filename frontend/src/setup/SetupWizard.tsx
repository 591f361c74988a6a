import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { errorText, invokeCommand } from '../shared/invokeCommand';
import { PRODUCT_INITIAL } from '../shared/NavBar';
import { DEFAULT_SETTINGS, type OrvaneDesktopSettings } from '../shared/records';
import { capitalise } from '../shared/text';
import {
  AGENT_NAME,
  DISTROS,
  PROVIDERS,
  PROVIDER_MODELS,
  WIZARD_WORKSPACE_PATH,
  keyConsoleUrl,
  keyPlaceholder,
  type ProviderId,
} from './constants';
import { EMPTY_WALLET_FORM, makeWallet, walletFormProblem, type WalletForm } from './wallet';
import { WalletBox } from './WalletBox';
import { SUMMARY_CARD, SUMMARY_LABEL } from './look';

type Step = 1 | 2 | 3 | 4;

const STEP_SWAP_MS = 150;
const FADE = 'opacity 300ms ease-out, transform 300ms ease-out';

const HEADING: CSSProperties = { fontFamily: 'var(--font-display)', fontWeight: 700, fontSize: 32, marginBottom: 12 };
const LEAD: CSSProperties = { fontSize: 16, color: 'var(--gray-700)', lineHeight: 1.6, marginBottom: 24 };
const LABEL: CSSProperties = { display: 'block', fontSize: 14, fontWeight: 600, marginBottom: 8 };
const WIDE_BUTTON: CSSProperties = { width: '100%', fontSize: 16, padding: '14px 24px' };

const PAGE_PADDING = 24;
const CARD_PADDING = 32;

// A step's main button, with what goes below it, on a strip of the card's own colour across
// the card's foot. On a step taller than the window the strip stays at the window's bottom
// edge, so the button is always in reach; at the step's end it rests in its place.
const STEP_ACTIONS: CSSProperties = {
  position: 'sticky',
  bottom: -PAGE_PADDING,
  zIndex: 1,
  background: 'var(--white)',
  margin: `-12px -${CARD_PADDING}px -${CARD_PADDING}px`,
  padding: `12px ${CARD_PADDING}px ${CARD_PADDING}px`,
  borderRadius: '0 0 10px 10px',
};
// The strip's height, kept clear when a field is scrolled into view by the keyboard.
const STEP_ACTIONS_BAND = 12 + 60 + CARD_PADDING + 32;

function StepActions({ children }: { children: ReactNode }) {
  return <div style={STEP_ACTIONS}>{children}</div>;
}

const SETUP_ITEMS: ReadonlyArray<[string, string, string]> = [
  ['🔑', 'Connect your AI provider', 'Anthropic, OpenAI, or run locally with Ollama'],
  ['🛠️', 'Pick your tools', 'Choose a pre-configured distro or go custom'],
  ['✨', 'Start building', 'Your agent will be ready to help immediately'],
];

function dimmed(disabled: boolean): CSSProperties {
  return disabled ? { opacity: 0.5, cursor: 'not-allowed' } : {};
}

export function SetupWizard({ onComplete }: { onComplete: () => void }) {
  const navigate = useNavigate();
  const [step, setStep] = useState<Step>(1);
  const [busy, setBusy] = useState(false);
  const [visible, setVisible] = useState(true);
  const [provider, setProvider] = useState<ProviderId>('anthropic');
  const [apiKey, setApiKey] = useState('');
  const [keyValid, setKeyValid] = useState(false);
  const [keyError, setKeyError] = useState<string | null>(null);
  const [model, setModel] = useState('claude-sonnet-4-5');
  const [distro, setDistro] = useState('general');
  const [wallet, setWallet] = useState<WalletForm>(EMPTY_WALLET_FORM);
  const [walletError, setWalletError] = useState<string | null>(null);

  const swapTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(swapTimer.current), []);

  // Each step opens at its top, wherever the step before was scrolled to.
  const page = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (page.current) page.current.scrollTop = 0;
  }, [step]);

  // A wallet file from an earlier run is unlocked rather than replaced.
  useEffect(() => {
    let live = true;
    invokeCommand('check_wallet_exists').then(
      (exists) => {
        if (live && exists === true) setWallet((form) => ({ ...form, mode: 'unlock' }));
      },
      (error: unknown) => console.error('Failed to check for a wallet:', error),
    );
    return () => {
      live = false;
    };
  }, []);

  const goTo = (next: Step) => {
    setVisible(false);
    clearTimeout(swapTimer.current);
    swapTimer.current = setTimeout(() => {
      setStep(next);
      setVisible(true);
    }, STEP_SWAP_MS);
  };

  const chooseProvider = (id: ProviderId) => {
    if (id !== provider) setModel(PROVIDER_MODELS[id][0].value);
    setProvider(id);
    setApiKey('');
    setKeyValid(false);
    setKeyError(null);
  };

  const checkKey = async () => {
    if (apiKey.trim() === '' || busy) return;
    setBusy(true);
    setKeyError(null);
    try {
      await invokeCommand('validate_api_key', { provider, apiKey, model });
      setKeyValid(true);
    } catch (error) {
      console.error('Failed to validate API key:', error);
      setKeyValid(false);
      setKeyError(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const saveChoices = async () => {
    try {
      await invokeCommand('save_agent_config', { name: AGENT_NAME, model: `${provider}/${model}`, apiKey });
    } catch (error) {
      console.error('Failed to save config (continuing anyway):', error);
      const settings: OrvaneDesktopSettings = {
        ...DEFAULT_SETTINGS,
        provider,
        apiKey,
        model,
        agentName: AGENT_NAME,
        workspacePath: WIZARD_WORKSPACE_PATH,
      };
      try {
        await invokeCommand('save_settings', { settings });
      } catch (fallbackError) {
        console.error('Fallback save also failed:', fallbackError);
      }
      return;
    }
    // The settings view shows the settings file, so the choices go there too,
    // on top of whatever the file already holds.
    let stored: OrvaneDesktopSettings;
    try {
      stored = await invokeCommand('load_settings');
    } catch (error) {
      console.error('Failed to load settings:', error);
      return;
    }
    try {
      await invokeCommand('save_settings', {
        settings: { ...stored, provider, apiKey, model, agentName: AGENT_NAME },
      });
    } catch (error) {
      console.error('Failed to save settings:', error);
    }
  };

  const finish = async () => {
    if (busy) return;
    const problem = walletFormProblem(wallet);
    if (problem) {
      setWalletError(problem);
      return;
    }
    setWalletError(null);
    setBusy(true);
    try {
      await makeWallet(wallet);
    } catch (error) {
      console.error('Failed to set up wallet:', error);
      setWalletError(errorText(error));
      setBusy(false);
      return;
    }
    await saveChoices();
    setBusy(false);
    onComplete();
    void navigate('/workspace');
  };

  const models = PROVIDER_MODELS[provider];
  const chosenDistro = DISTROS.find((d) => d.id === distro) ?? DISTROS[0];
  // The key has been checked, or the provider needs none: the model can be picked and the step left.
  const providerReady = keyValid || provider === 'ollama';
  const validateDisabled = apiKey.trim() === '' || busy;
  const fade = (shift: number): CSSProperties => ({
    opacity: visible ? 1 : 0,
    transform: visible ? 'none' : `translateY(${shift}px)`,
    transition: FADE,
  });

  return (
    <>
      <div className="noise-overlay" />
      <div
        ref={page}
        style={{
          height: '100vh',
          overflowY: 'auto',
          scrollPaddingBottom: STEP_ACTIONS_BAND,
          background: 'var(--cream)',
          display: 'flex',
          padding: PAGE_PADDING,
        }}
      >
        <div
          style={{
            margin: 'auto',
            width: '100%',
            maxWidth: step === 3 ? 900 : 600,
            transition: 'max-width 300ms ease',
          }}
        >
          <header style={{ textAlign: 'center', marginBottom: 40, ...fade(-10) }}>
            <div
              aria-hidden="true"
              style={{
                width: 80,
                height: 80,
                margin: '0 auto',
                borderRadius: '50%',
                background: 'var(--tangerine)',
                border: 'var(--border-thick)',
                boxShadow: 'var(--shadow-hard)',
                color: 'var(--on-accent)',
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                fontWeight: 700,
                fontSize: 40,
              }}
            >
              {PRODUCT_INITIAL}
            </div>
            {step === 1 && (
              <>
                <h1
                  style={{
                    fontFamily: 'var(--font-display)',
                    fontStyle: 'italic',
                    fontWeight: 700,
                    fontSize: 48,
                    color: 'var(--ink-blue)',
                    marginTop: 24,
                  }}
                >
                  Welcome to Kavrel
                </h1>
                <p style={{ fontSize: 18, fontWeight: 500, color: 'var(--gray-600)', marginTop: 8 }}>
                  Your AI agent with a birth certificate
                </p>
              </>
            )}
          </header>

          <ol
            aria-label="Setup progress"
            style={{
              display: 'flex',
              justifyContent: 'center',
              gap: 12,
              marginBottom: 32,
              listStyle: 'none',
              ...fade(0),
            }}
          >
            {([1, 2, 3, 4] as const).map((n) => (
              <li
                key={n}
                aria-current={n === step ? 'step' : undefined}
                style={{
                  width: 40,
                  height: 40,
                  borderRadius: '50%',
                  border: 'var(--border)',
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  fontWeight: 700,
                  fontSize: 16,
                  background: n <= step ? 'var(--tangerine)' : 'var(--white)',
                  color: n <= step ? 'var(--on-accent)' : 'var(--ink-blue)',
                  boxShadow: n <= step ? 'var(--shadow-hard-sm)' : 'none',
                }}
              >
                {n}
              </li>
            ))}
          </ol>

          <div className="card" style={{ padding: CARD_PADDING, ...fade(20) }}>
            {step === 1 && (
              <>
                <h2 style={HEADING}>Let's get you set up</h2>
                <p style={LEAD}>
                  This will take about 2 minutes. We'll configure your AI model, choose your toolset, and get your
                  workspace ready.
                </p>
                <ul
                  style={{
                    listStyle: 'none',
                    background: 'var(--cream)',
                    border: 'var(--border)',
                    borderRadius: 12,
                    padding: 20,
                    marginBottom: 24,
                    display: 'flex',
                    flexDirection: 'column',
                    gap: 16,
                  }}
                >
                  {SETUP_ITEMS.map(([emoji, title, line]) => (
                    <li key={title} style={{ display: 'flex', alignItems: 'center', gap: 14 }}>
                      <span aria-hidden="true" style={{ fontSize: 24 }}>
                        {emoji}
                      </span>
                      <span>
                        <span style={{ display: 'block', fontSize: 15, fontWeight: 600 }}>{title}</span>
                        <span style={{ display: 'block', fontSize: 13, color: 'var(--gray-600)' }}>{line}</span>
                      </span>
                    </li>
                  ))}
                </ul>
                <StepActions>
                  <button type="button" className="btn btn-primary" style={WIDE_BUTTON} onClick={() => goTo(2)}>
                    Get Started →
                  </button>
                </StepActions>
              </>
            )}

            {step === 2 && (
              <>
                <h2 style={HEADING}>Connect your AI provider</h2>
                <p style={LEAD}>Kavrel needs an AI model to think. Choose your provider below.</p>
                <span style={LABEL}>Provider</span>
                <div role="radiogroup" aria-label="Provider" style={{ display: 'flex', gap: 12, marginBottom: 24 }}>
                  {PROVIDERS.map((p) => {
                    const chosen = p.id === provider;
                    return (
                      <button
                        key={p.id}
                        type="button"
                        role="radio"
                        aria-checked={chosen}
                        onClick={() => chooseProvider(p.id)}
                        style={{
                          position: 'relative',
                          flex: 1,
                          padding: 16,
                          borderRadius: 12,
                          border: 'var(--border)',
                          fontFamily: 'var(--font-body)',
                          fontSize: 14,
                          fontWeight: 600,
                          cursor: 'pointer',
                          background: chosen ? 'var(--electric-blue)' : 'var(--white)',
                          color: chosen ? 'var(--white)' : 'var(--ink-blue)',
                          boxShadow: chosen ? 'var(--shadow-hard-sm)' : 'none',
                        }}
                      >
                        {p.name}
                        {p.recommended && (
                          <span
                            style={{
                              position: 'absolute',
                              top: -10,
                              right: 8,
                              background: 'var(--lime)',
                              color: 'var(--on-accent)',
                              border: 'var(--border)',
                              borderRadius: 4,
                              padding: '1px 6px',
                              fontSize: 10,
                              fontWeight: 700,
                            }}
                          >
                            RECOMMENDED
                          </span>
                        )}
                      </button>
                    );
                  })}
                </div>

                {provider !== 'ollama' && (
                  <div style={{ marginBottom: 24 }}>
                    <label htmlFor="setup-api-key" style={LABEL}>
                      API Key
                    </label>
                    <div style={{ display: 'flex', gap: 12 }}>
                      <input
                        id="setup-api-key"
                        type="password"
                        autoComplete="off"
                        placeholder={keyPlaceholder(provider)}
                        value={apiKey}
                        onChange={(e) => {
                          setApiKey(e.target.value);
                          setKeyValid(false);
                          setKeyError(null);
                        }}
                      />
                      <button
                        type="button"
                        className="btn btn-secondary"
                        disabled={validateDisabled}
                        onClick={() => void checkKey()}
                        style={{ flexShrink: 0, ...dimmed(validateDisabled) }}
                      >
                        {busy ? 'Checking...' : keyValid ? '✓ Valid' : 'Validate'}
                      </button>
                    </div>
                    {keyError && (
                      <p role="alert" style={{ fontSize: 13, fontWeight: 600, color: 'var(--text-red)', marginTop: 8 }}>
                        {keyError}
                      </p>
                    )}
                    <p style={{ fontSize: 12, color: 'var(--gray-600)', marginTop: 8 }}>
                      Don't have a key?{' '}
                      <a
                        href={keyConsoleUrl(provider)}
                        target="_blank"
                        rel="noopener noreferrer"
                        style={{ color: 'var(--electric-blue)', fontWeight: 600 }}
                      >
                        Get one here →
                      </a>
                    </p>
                  </div>
                )}

                {providerReady && (
                  <div style={{ marginBottom: 24, animation: 'slideIn 300ms ease-out' }}>
                    <label htmlFor="setup-model" style={LABEL}>
                      Model
                    </label>
                    <select id="setup-model" value={model} onChange={(e) => setModel(e.target.value)}>
                      {models.map((m) => (
                        <option key={m.value} value={m.value}>
                          {m.label}
                        </option>
                      ))}
                    </select>
                  </div>
                )}

                <StepActions>
                  <button
                    type="button"
                    className="btn btn-primary"
                    disabled={!providerReady}
                    onClick={() => goTo(3)}
                    style={{ ...WIDE_BUTTON, ...dimmed(!providerReady) }}
                  >
                    Continue →
                  </button>
                </StepActions>
              </>
            )}

            {step === 3 && (
              <>
                <h2 style={{ ...HEADING, textAlign: 'center' }}>Choose your distro</h2>
                <p style={{ ...LEAD, textAlign: 'center' }}>
                  Each distro comes pre-configured with tools for specific workflows. You can customize this later.
                </p>
                <div
                  role="radiogroup"
                  aria-label="Distro"
                  style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 20, marginBottom: 24 }}
                >
                  {DISTROS.map((d) => {
                    const chosen = d.id === distro;
                    return (
                      <button
                        key={d.id}
                        type="button"
                        role="radio"
                        aria-checked={chosen}
                        aria-label={d.name}
                        onClick={() => setDistro(d.id)}
                        style={{
                          position: 'relative',
                          textAlign: 'left',
                          padding: 24,
                          borderRadius: 16,
                          cursor: 'pointer',
                          fontFamily: 'var(--font-body)',
                          background: chosen ? 'var(--electric-blue)' : 'var(--white)',
                          color: chosen ? 'var(--white)' : 'var(--ink-blue)',
                          border: chosen ? '3px solid var(--electric-blue)' : 'var(--border)',
                          boxShadow: chosen ? 'var(--shadow-hard)' : 'var(--shadow-hard-sm)',
                        }}
                      >
                        {chosen && (
                          <span
                            aria-hidden="true"
                            style={{
                              position: 'absolute',
                              top: 12,
                              right: 12,
                              width: 24,
                              height: 24,
                              borderRadius: '50%',
                              background: 'var(--lime)',
                              color: 'var(--on-accent)',
                              border: 'var(--border)',
                              display: 'flex',
                              alignItems: 'center',
                              justifyContent: 'center',
                              fontSize: 12,
                              fontWeight: 700,
                            }}
                          >
                            ✓
                          </span>
                        )}
                        <span aria-hidden="true" style={{ display: 'block', fontSize: 48, marginBottom: 12 }}>
                          {d.emoji}
                        </span>
                        <span style={{ display: 'block', fontSize: 20, fontWeight: 700 }}>{d.name}</span>
                        <span style={{ display: 'block', fontSize: 14, fontWeight: 600, marginTop: 4 }}>
                          {d.tagline}
                        </span>
                        <span style={{ display: 'block', fontSize: 13, marginTop: 8, lineHeight: 1.5 }}>
                          {d.description}
                        </span>
                        <span style={{ display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 14 }}>
                          {d.servers.map((server) => (
                            <span
                              key={server}
                              style={{
                                fontFamily: 'var(--font-mono)',
                                fontSize: 11,
                                fontWeight: 600,
                                borderRadius: 6,
                                padding: '3px 8px',
                                background: chosen ? 'var(--chip-on-blue)' : 'var(--cream)',
                                border: chosen ? '1px solid transparent' : '1px solid var(--ink-blue)',
                              }}
                            >
                              {server}
                            </span>
                          ))}
                        </span>
                      </button>
                    );
                  })}
                </div>
                <StepActions>
                  <button type="button" className="btn btn-primary" style={WIDE_BUTTON} onClick={() => goTo(4)}>
                    Continue →
                  </button>
                </StepActions>
              </>
            )}

            {step === 4 && (
              <div style={{ textAlign: 'center' }}>
                <div aria-hidden="true" style={{ fontSize: 72, animation: 'slideIn 500ms ease-out' }}>
                  🎉
                </div>
                <h2 style={{ ...HEADING, fontSize: 40, marginTop: 8 }}>Kavrel is ready!</h2>
                <p style={LEAD}>Your AI agent is configured and ready to help.</p>
                <dl aria-label="Summary" style={{ ...SUMMARY_CARD, display: 'grid', gap: 18 }}>
                  <div>
                    <dt style={SUMMARY_LABEL}>PROVIDER</dt>
                    <dd style={{ fontWeight: 700, fontSize: 18 }}>{capitalise(provider)}</dd>
                  </div>
                  <div>
                    <dt style={SUMMARY_LABEL}>MODEL</dt>
                    <dd style={{ fontFamily: 'var(--font-mono)', fontSize: 16, fontWeight: 600 }}>{model}</dd>
                  </div>
                  <div>
                    <dt style={SUMMARY_LABEL}>DISTRO</dt>
                    <dd style={{ fontWeight: 700, fontSize: 18 }}>
                      {chosenDistro.emoji} {chosenDistro.name}
                    </dd>
                  </div>
                  <div>
                    <dt style={SUMMARY_LABEL}>WORKSPACE</dt>
                    <dd style={{ fontFamily: 'var(--font-mono)', fontSize: 14, color: 'var(--gray-700)' }}>
                      ~/Orvane/
                    </dd>
                  </div>
                </dl>

                <WalletBox
                  form={wallet}
                  onChange={(form) => {
                    setWallet(form);
                    setWalletError(null);
                  }}
                  error={walletError}
                  disabled={busy}
                />

                <StepActions>
                  <button
                    type="button"
                    className="btn btn-primary"
                    disabled={busy}
                    onClick={() => void finish()}
                    style={{ width: '100%', fontSize: 18, padding: '16px 24px', ...dimmed(busy) }}
                  >
                    {busy ? (
                      <>
                        <span className="loading" aria-hidden="true" style={{ width: 16, height: 16 }} />
                        Starting...
                      </>
                    ) : (
                      'Open Kavrel →'
                    )}
                  </button>
                  <p style={{ fontSize: 13, color: 'var(--gray-600)', marginTop: 12 }}>
                    Your agent is starting up in the background...
                  </p>
                </StepActions>
              </div>
            )}
          </div>
        </div>
      </div>
    </>
  );
}
