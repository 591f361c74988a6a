import { DISTROS } from './constants';
import { HEADING, LEAD, StepActions, WIDE_BUTTON } from './look';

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
              onClick={() => onChoose(d.id)}
              style={{
                position: 'relative',
                textAlign: 'left',
                padding: 24,
                borderRadius: 16,
                cursor: 'pointer',
                fontFamily: 'var(--font-body)',
                background: chosen ? 'var(--accent-blue)' : 'var(--bg-secondary)',
                color: chosen ? 'var(--bg-secondary)' : 'var(--text)',
                border: chosen ? '3px solid var(--accent-blue)' : 'var(--border)',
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
                    background: 'var(--accent-lime)',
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
              <span style={{ display: 'block', fontSize: 14, fontWeight: 600, marginTop: 4 }}>{d.tagline}</span>
              <span style={{ display: 'block', fontSize: 13, marginTop: 8, lineHeight: 1.5 }}>{d.description}</span>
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
                      background: chosen ? 'var(--chip-on-blue)' : 'var(--bg)',
                      border: chosen ? '1px solid transparent' : '1px solid var(--text)',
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
        <button type="button" className="btn btn-primary" style={WIDE_BUTTON} onClick={onNext}>
          Continue →
        </button>
      </StepActions>
    </>
  );
}
