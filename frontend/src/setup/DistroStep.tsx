import { DISTROS } from './constants';
import { StepActions } from './look';

/** Step 3: the distro, a named set of tools. */
export function DistroStep({
  distro,
  onChoose,
  onNext,
}: {
  distro: string;
  onChoose: (id: string) => void;
  onNext: () => void;
}) {
  return (
    <>
      <h2 className="setup-heading setup-centred">Choose your distro</h2>
      <p className="setup-lead setup-centred">
        Each distro comes pre-configured with tools for specific workflows. You can customize this later.
      </p>
      <div role="radiogroup" aria-label="Distro" className="setup-distros">
        {DISTROS.map((d) => {
          const chosen = d.id === distro;
          return (
            <button
              key={d.id}
              type="button"
              role="radio"
              aria-checked={chosen}
              aria-label={d.name}
              onClick={() => onChoose(d.id)}
              className="setup-distro"
            >
              {chosen && (
                <span aria-hidden="true" className="setup-distro-badge">
                  ✓
                </span>
              )}
              <span aria-hidden="true" className="setup-distro-icon">
                {d.emoji}
              </span>
              <span className="setup-distro-name">{d.name}</span>
              <span className="setup-distro-tagline">{d.tagline}</span>
              <span className="setup-distro-text">{d.description}</span>
              <span className="setup-chips">
                {d.servers.map((server) => (
                  <span key={server} className="setup-chip">
                    {server}
                  </span>
                ))}
              </span>
            </button>
          );
        })}
      </div>
      <StepActions>
        <button type="button" className="btn btn-primary setup-wide" onClick={onNext}>
          Continue →
        </button>
      </StepActions>
    </>
  );
}
