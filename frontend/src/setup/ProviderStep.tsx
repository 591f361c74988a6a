import { useState } from 'react';
import { errorText, invokeCommand } from '../api/invokeCommand';
import {
  PROVIDERS,
  PROVIDER_MODELS,
  keyConsoleUrl,
  keyPlaceholder,
  type ProviderId,
  type WizardChoices,
} from './constants';
import { HEADING, LABEL, LEAD, StepActions, WIDE_BUTTON, dimmed } from './look';

export interface ProviderStepProps {
  choices: WizardChoices;
  onChange: (changes: Partial<WizardChoices>) => void;
  /** Shared with the last step's save: while either runs, neither starts. */
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onNext: () => void;
}

/**
 * Step 2: the provider, its API key and the model. The step is left once the key has passed
 * its check, or at once for Ollama, which needs none.
 */
export function ProviderStep({ choices, onChange, busy, setBusy, onNext }: ProviderStepProps) {
  const { provider, apiKey, model } = choices;
  const [keyValid, setKeyValid] = useState(false);
  const [keyError, setKeyError] = useState<string | null>(null);

  const chooseProvider = (id: ProviderId) => {
    onChange({ provider: id, apiKey: '', ...(id !== provider && { model: PROVIDER_MODELS[id][0].value }) });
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

  const models = PROVIDER_MODELS[provider];
  // The key has been checked, or the provider needs none: the model can be picked and the step left.
  const providerReady = keyValid || provider === 'ollama';
  const validateDisabled = apiKey.trim() === '' || busy;

  return (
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
                background: chosen ? 'var(--accent-blue)' : 'var(--bg-secondary)',
                color: chosen ? 'var(--bg-secondary)' : 'var(--text)',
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
                    background: 'var(--accent-lime)',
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
                onChange({ apiKey: e.target.value });
                setKeyValid(false);
                setKeyError(null);
              }}
              // Enter checks the key, as the button beside it does.
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                e.preventDefault();
                void checkKey();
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
          <p style={{ fontSize: 12, color: 'var(--text-secondary)', marginTop: 8 }}>
            Don't have a key?{' '}
            <a
              href={keyConsoleUrl(provider)}
              target="_blank"
              rel="noopener noreferrer"
              style={{ color: 'var(--accent-blue)', fontWeight: 600 }}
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
          <select id="setup-model" value={model} onChange={(e) => onChange({ model: e.target.value })}>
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
          onClick={onNext}
          style={{ ...WIDE_BUTTON, ...dimmed(!providerReady) }}
        >
          Continue →
        </button>
      </StepActions>
    </>
  );
}
