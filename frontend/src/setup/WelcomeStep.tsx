import { StepActions } from './look';

const SETUP_ITEMS: ReadonlyArray<[string, string, string]> = [
  ['🔑', 'Connect your AI provider', 'Anthropic, OpenAI, or run locally with Ollama'],
  ['🛠️', 'Pick your tools', 'Choose a pre-configured distro or go custom'],
  ['✨', 'Start building', 'Your agent will be ready to help immediately'],
];

/** Step 1: what the wizard will do. */
export function WelcomeStep({ onNext }: { onNext: () => void }) {
  return (
    <>
      <h2 className="setup-heading">Let's get you set up</h2>
      <p className="setup-lead">
        This will take about 2 minutes. We'll configure your AI model, choose your toolset, and get your workspace
        ready.
      </p>
      <ul className="setup-items">
        {SETUP_ITEMS.map(([emoji, title, line]) => (
          <li key={title} className="setup-item">
            <span aria-hidden="true" className="setup-item-icon">
              {emoji}
            </span>
            <span>
              <span className="setup-item-title">{title}</span>
              <span className="setup-item-line">{line}</span>
            </span>
          </li>
        ))}
      </ul>
      <StepActions>
        <button type="button" className="btn btn-primary setup-wide" onClick={onNext}>
          Get Started →
        </button>
      </StepActions>
    </>
  );
}
