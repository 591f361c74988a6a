import { useState } from 'react';
import { useNavigate } from 'react-router';
import { errorText, invokeCommand } from '../api/invokeCommand';
import { DEFAULT_SETTINGS, type OrvaneDesktopSettings } from '../api/records';
import { capitalise } from '../ui/text';
import { AGENT_NAME, DISTROS, WIZARD_WORKSPACE_PATH, type WizardChoices } from './constants';
import { StepActions } from './look';
import {
  EMPTY_WALLET_FORM,
  makeWallet,
  walletFailure,
  walletFormProblem,
  type WalletForm,
  type WalletProblem,
} from './wallet';
import { WalletBox } from './WalletBox';

/**
 * Saves the choices as the agent configuration, and into the settings file, which the settings
 * view shows; when the configuration cannot be saved, the settings file alone takes them.
 * Failures are only written to the console: the wizard completes all the same.
 */
async function saveChoices({ provider, apiKey: typedKey, model }: WizardChoices) {
  // A pasted key often brings a blank or a line break along, which the provider refuses.
  const apiKey = typedKey.trim();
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
}

export interface FinishStepProps {
  choices: WizardChoices;
  /** A wallet file from an earlier run is there: it is unlocked rather than replaced. */
  walletExists: boolean;
  /** Shared with the key check of step 2: while either runs, neither starts. */
  busy: boolean;
  setBusy: (busy: boolean) => void;
  onComplete: () => void;
}

/** Step 4: the summary, the wallet, and the button that saves everything and opens the workspace. */
export function FinishStep({ choices, walletExists, busy, setBusy, onComplete }: FinishStepProps) {
  const navigate = useNavigate();
  const [typed, setTyped] = useState<WalletForm>(EMPTY_WALLET_FORM);
  // A new record at each refusal, so that a second click on the button shows the error again.
  const [walletError, setWalletError] = useState<WalletProblem | null>(null);
  const wallet: WalletForm = walletExists ? { ...typed, mode: 'unlock' } : typed;
  const { provider, model } = choices;
  const chosenDistro = DISTROS.find((d) => d.id === choices.distro) ?? DISTROS[0];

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
      setWalletError(walletFailure(wallet, errorText(error)));
      setBusy(false);
      return;
    }
    await saveChoices(choices);
    setBusy(false);
    onComplete();
    void navigate('/workspace');
  };

  return (
    // A form, so that Enter in any of the wallet's fields finishes as the button does.
    <form
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        void finish();
      }}
      className="setup-finish"
    >
      <div aria-hidden="true" className="setup-party">
        🎉
      </div>
      <h2 className="setup-heading setup-heading-big">Kavrel is ready!</h2>
      <p className="setup-lead">Your AI agent is configured and ready to help.</p>
      <dl aria-label="Summary" className="setup-summary setup-summary-list">
        <div>
          <dt className="setup-summary-label">PROVIDER</dt>
          <dd className="setup-summary-strong">{capitalise(provider)}</dd>
        </div>
        <div>
          <dt className="setup-summary-label">MODEL</dt>
          <dd className="setup-summary-mono">{model}</dd>
        </div>
        <div>
          <dt className="setup-summary-label">DISTRO</dt>
          <dd className="setup-summary-strong">
            {chosenDistro.emoji} {chosenDistro.name}
          </dd>
        </div>
        <div>
          <dt className="setup-summary-label">WORKSPACE</dt>
          <dd className="setup-summary-path">~/Orvane/</dd>
        </div>
      </dl>

      <WalletBox
        form={wallet}
        onChange={(form) => {
          setTyped(form);
          setWalletError(null);
        }}
        error={walletError}
        disabled={busy}
      />

      <StepActions>
        <button type="submit" className="btn btn-primary setup-open" disabled={busy}>
          {busy ? (
            <>
              <span className="loading setup-busy-ring" aria-hidden="true" />
              Starting...
            </>
          ) : (
            'Open Kavrel →'
          )}
        </button>
        <p className="setup-starting">Your agent is starting up in the background...</p>
      </StepActions>
    </form>
  );
}
