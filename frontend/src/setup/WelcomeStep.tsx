import { HEADING, LEAD, StepActions, WIDE_BUTTON } from './look';

const SETUP_ITEMS: ReadonlyArray<[string, string, string]> = [
  ['🔑', 'Connect your AI provider', 'Anthropic, OpenAI, or run locally with Ollama'],
  ['🛠️', 'Pick your tools', 'Choose a pre-configured distro or go custom'],
  ['✨', 'Start building', 'Your agent will be ready to help immediately'],
];

/** Step 1: what the wizard will do. */
export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <>
      <h2 style={HEADING}>Let's get you set up</h2>
      <p style={LEAD}>
        This will take about 2 minutes. We'll configure your AI model, choose your toolset, and get your workspace
        ready.
      </p>
      <ul
        style={{
          listStyle: 'none',
          background: 'var(--bg)',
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
              <span style={{ display: 'block', fontSize: 13, color: 'var(--text-secondary)' }}>{line}</span>
            </span>
          </li>
        ))}
      </ul>
      <StepActions>
        <button type="button" className="btn btn-primary" style={WIDE_BUTTON} onClick={onNext}>
          Get Started →
        </button>
      </StepActions>
    </>
  );
}
