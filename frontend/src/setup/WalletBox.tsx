import { useEffect, useRef } from 'react';
import type { WalletField, WalletForm, WalletMode, WalletProblem } from './wallet';

const ERROR_ID = 'wallet-error';

const MODE_CHOICES: ReadonlyArray<{ mode: WalletMode; label: string }> = [
  { mode: 'create', label: 'Create new wallet' },
  { mode: 'import', label: 'Import private key' },
];

export interface WalletBoxProps {
  form: WalletForm;
  onChange: (form: WalletForm) => void;
  error: WalletProblem | null;
  disabled: boolean;
}

/** The wallet that gives the agent its on-chain identity: made, imported or unlocked here. */
export function WalletBox({ form, onChange, error, disabled }: WalletBoxProps) {
  const set = (patch: Partial<WalletForm>) => onChange({ ...form, ...patch });
  const unlocking = form.mode === 'unlock';
  const fields = useRef<Partial<Record<WalletField, HTMLInputElement | null>>>({});
  const errorLine = useRef<HTMLParagraphElement>(null);

  // An error is where the user looks next: brought into view (clear of the step's button strip)
  // with the focus in the field to mend.
  useEffect(() => {
    if (!error) return;
    fields.current[error.field]?.focus({ preventScroll: true });
    errorLine.current?.scrollIntoView({ block: 'center' });
  }, [error]);

  /** What the field carries while the error is about it. */
  const marked = (field: WalletField) =>
    error?.field === field ? { 'aria-invalid': true, 'aria-describedby': ERROR_ID } : {};

  return (
    <section aria-label="Wallet" className="setup-summary setup-wallet">
      <div>
        <div className="setup-summary-label">WALLET</div>
        <p className="setup-wallet-text">
          {unlocking
            ? 'A wallet already exists on this computer. Enter its password to unlock it.'
            : 'Your wallet holds the agent’s on-chain identity. Its password encrypts it on this computer.'}
        </p>
      </div>

      {!unlocking && (
        <div role="radiogroup" aria-label="Wallet source" className="setup-wallet-modes">
          {MODE_CHOICES.map((choice) => (
            <button
              key={choice.mode}
              type="button"
              role="radio"
              aria-checked={form.mode === choice.mode}
              disabled={disabled}
              onClick={() => set({ mode: choice.mode })}
              className="setup-choice setup-wallet-mode"
            >
              {choice.label}
            </button>
          ))}
        </div>
      )}

      {form.mode === 'import' && (
        <label>
          <span className="setup-summary-label setup-field-label">PRIVATE KEY</span>
          <input
            ref={(element) => {
              fields.current.privateKey = element;
            }}
            {...marked('privateKey')}
            type="password"
            autoComplete="off"
            placeholder="0x..."
            value={form.privateKey}
            disabled={disabled}
            onChange={(e) => set({ privateKey: e.target.value })}
            className="setup-key-field"
          />
        </label>
      )}

      <label>
        <span className="setup-summary-label setup-field-label">{unlocking ? 'WALLET PASSWORD' : 'PASSWORD'}</span>
        <input
          ref={(element) => {
            fields.current.password = element;
          }}
          {...marked('password')}
          type="password"
          autoComplete={unlocking ? 'current-password' : 'new-password'}
          value={form.password}
          disabled={disabled}
          onChange={(e) => set({ password: e.target.value })}
        />
      </label>

      {!unlocking && (
        <label>
          <span className="setup-summary-label setup-field-label">CONFIRM PASSWORD</span>
          <input
            ref={(element) => {
              fields.current.confirmPassword = element;
            }}
            {...marked('confirmPassword')}
            type="password"
            autoComplete="new-password"
            value={form.confirmPassword}
            disabled={disabled}
            onChange={(e) => set({ confirmPassword: e.target.value })}
          />
        </label>
      )}

      {error && (
        <p ref={errorLine} id={ERROR_ID} role="alert" className="setup-problem">
          {error.text}
        </p>
      )}
    </section>
  );
}
