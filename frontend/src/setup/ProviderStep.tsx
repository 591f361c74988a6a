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
import { StepActions } from './look';

// The one answer by which the provider refuses a key; any other failure (no network, the
// provider down) leaves the key unchecked, and setup goes on with it.
const REFUSED_KEY = 'Invalid API key';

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
  // The check could not reach the provider: the key may be right, and the user may go on.
  const [keyUnchecked, setKeyUnchecked] = useState(false);
  const [keyError, setKeyError] = useState<string | null>(null);

  const forgetCheck = () => {
    setKeyValid(false);
    setKeyUnchecked(false);
    setKeyError(null);
  };

  const chooseProvider = (id: ProviderId) => {
    onChange({ provider: id, apiKey: '', ...(id !== provider && { model: PROVIDER_MODELS[id][0].value }) });
    forgetCheck();
  };

  const checkKey = async () => {
    if (apiKey.trim() === '' || busy) return;
    setBusy(true);
    forgetCheck();
    try {
      await invokeCommand('validate_api_key', { provider, apiKey: apiKey.trim(), model });
      setKeyValid(true);
    } catch (error) {
      console.error('Failed to validate API key:', error);
      const text = errorText(error);
      if (text === REFUSED_KEY) setKeyError(text);
      else {
        setKeyUnchecked(true);
        setKeyError(`The key could not be checked: ${text}. You can continue and check it later in Settings.`);
      }
    } finally {
      setBusy(false);
    }
  };

  const models = PROVIDER_MODELS[provider];
  // The key has passed its check or could not be checked, or the provider needs none: the
  // model can be picked and the step left.
  const providerReady = keyValid || keyUnchecked || provider === 'ollama';
  const validateDisabled = apiKey.trim() === '' || busy;

  return (
    <>
      <h2 className="setup-heading">Connect your AI provider</h2>
      <p className="setup-lead">Kavrel needs an AI model to think. Choose your provider below.</p>
      <span className="setup-label">Provider</span>
      <div role="radiogroup" aria-label="Provider" className="setup-providers">
        {PROVIDERS.map((p) => (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={p.id === provider}
            onClick={() => chooseProvider(p.id)}
            className="setup-choice setup-provider"
          >
            {p.name}
            {p.recommended && <span className="setup-recommended">RECOMMENDED</span>}
          </button>
        ))}
      </div>

      {provider !== 'ollama' && (
        <div className="setup-field">
          <label htmlFor="setup-api-key" className="setup-label">
            API Key
          </label>
          <div className="setup-key-row">
            <input
              id="setup-api-key"
              type="password"
              autoComplete="off"
              placeholder={keyPlaceholder(provider)}
              value={apiKey}
              onChange={(e) => {
                onChange({ apiKey: e.target.value });
                forgetCheck();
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
              className="btn btn-secondary setup-check"
              disabled={validateDisabled}
              onClick={() => void checkKey()}
            >
              {busy ? 'Checking...' : keyValid ? '✓ Valid' : 'Validate'}
            </button>
          </div>
          {keyError && (
            <p role="alert" className="setup-problem setup-key-problem">
              {keyError}
            </p>
          )}
          <p className="setup-hint">
            Don't have a key?{' '}
            <a href={keyConsoleUrl(provider)} target="_blank" rel="noopener noreferrer" className="setup-link">
              Get one here →
            </a>
          </p>
        </div>
      )}

      {providerReady && (
        <div className="setup-field setup-slides">
          <label htmlFor="setup-model" className="setup-label">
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
        <button type="button" className="btn btn-primary setup-wide" disabled={!providerReady} onClick={onNext}>
          Continue →
        </button>
      </StepActions>
    </>
  );
}
