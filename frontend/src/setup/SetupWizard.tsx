import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { invokeCommand } from '../api/invokeCommand';
import { PRODUCT_INITIAL } from '../ui/NavBar';
import { DEFAULT_CHOICES, type WizardChoices } from './constants';
import { DistroStep } from './DistroStep';
import { FinishStep } from './FinishStep';
import { CARD_PADDING, PAGE_PADDING, STEP_ACTIONS_BAND } from './look';
import { ProviderStep } from './ProviderStep';
import { WelcomeStep } from './WelcomeStep';

type Step = 1 | 2 | 3 | 4;

const STEP_SWAP_MS = 150;
const FADE = 'opacity 300ms ease-out, transform 300ms ease-out';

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
          background: 'var(--bg)',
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
                background: 'var(--accent)',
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
                    color: 'var(--text)',
                    marginTop: 24,
                  }}
                >
                  Welcome to Kavrel
                </h1>
                <p style={{ fontSize: 18, fontWeight: 500, color: 'var(--text-secondary)', marginTop: 8 }}>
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
                  background: n <= step ? 'var(--accent)' : 'var(--bg-secondary)',
                  color: n <= step ? 'var(--on-accent)' : 'var(--text)',
                  boxShadow: n <= step ? 'var(--shadow-hard-sm)' : 'none',
                }}
              >
                {n}
              </li>
            ))}
          </ol>

          <div className="card" style={{ padding: CARD_PADDING, ...fade(20) }}>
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
