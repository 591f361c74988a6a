import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { invokeCommand } from '../api/invokeCommand';
import { PRODUCT_INITIAL } from '../ui/NavBar';
import { DEFAULT_CHOICES, type WizardChoices } from './constants';
import { DistroStep } from './DistroStep';
import { FinishStep } from './FinishStep';
import { ProviderStep } from './ProviderStep';
import { WelcomeStep } from './WelcomeStep';
import './setup.css';

type Step = 1 | 2 | 3 | 4;

const STEP_SWAP_MS = 150;
// The look of a step mark reached and of one ahead.
const REACHED: CSSProperties = {
  background: 'var(--accent)',
  color: 'var(--on-accent)',
  boxShadow: 'var(--shadow-hard-sm)',
};
const AHEAD: CSSProperties = { background: 'var(--bg-secondary)', color: 'var(--text)', boxShadow: 'none' };

/**
 * The first-run wizard: the frame, the step marks and the fade between steps, and what spans
 * the steps (the choices, the busy flag, whether a wallet file is there). Each step is its own
 * component and keeps its own state.
 */
export function SetupWizard({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState<Step>(1);
  const [busy, setBusy] = useState(false);
  const [visible, setVisible] = useState(true);
  const [choices, setChoices] = useState<WizardChoices>(DEFAULT_CHOICES);
  const [walletExists, setWalletExists] = useState(false);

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
        if (live && exists === true) setWalletExists(true);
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

  const change = (changes: Partial<WizardChoices>) => setChoices((was) => ({ ...was, ...changes }));
  // Between steps the header, the marks and the card fade out, each moving by its own shift.
  const fade = (shift: number): CSSProperties => ({
    opacity: visible ? 1 : 0,
    transform: visible ? 'none' : `translateY(${shift}px)`,
  });

  return (
    <>
      <div className="noise-overlay" />
      <div ref={page} className="setup-page">
        <div className={step === 3 ? 'setup-column setup-column-wide' : 'setup-column'}>
          <header className="setup-header setup-fades" style={fade(-10)}>
            <div aria-hidden="true" className="setup-logo">
              {PRODUCT_INITIAL}
            </div>
            {step === 1 && (
              <>
                <h1 className="setup-welcome">Welcome to Kavrel</h1>
                <p className="setup-welcome-line">Your AI agent with a birth certificate</p>
              </>
            )}
          </header>

          <ol aria-label="Setup progress" className="setup-marks setup-fades" style={fade(0)}>
            {([1, 2, 3, 4] as const).map((n) => (
              <li
                key={n}
                aria-current={n === step ? 'step' : undefined}
                className="setup-mark"
                style={n <= step ? REACHED : AHEAD}
              >
                {n}
              </li>
            ))}
          </ol>

          <div className="card setup-card setup-fades" style={fade(20)}>
            {step === 1 && <WelcomeStep onNext={() => goTo(2)} />}
            {step === 2 && (
              <ProviderStep choices={choices} onChange={change} busy={busy} setBusy={setBusy} onNext={() => goTo(3)} />
            )}
            {step === 3 && (
              <DistroStep distro={choices.distro} onChoose={(distro) => change({ distro })} onNext={() => goTo(4)} />
            )}
            {step === 4 && (
              <FinishStep
                choices={choices}
                walletExists={walletExists}
                busy={busy}
                setBusy={setBusy}
                onComplete={onComplete}
              />
            )}
          </div>
        </div>
      </div>
    </>
  );
}
