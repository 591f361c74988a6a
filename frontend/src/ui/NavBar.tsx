import { useEffect } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { useAgentState } from '../state/agentState';
import { SIGNAL_COLORS, useTheme } from '../state/theme';

export interface NavBarProps {
  /** The agent's name; without it, the stored one. */
  agentName?: string;
  reputation?: number;
  /** Whether the agent runs; without it, what the back end says. */
  isRunning?: boolean;
}

const NAV_LINKS: ReadonlyArray<{ label: string; path: string }> = [
  { label: 'Chat', path: '/workspace' },
  { label: 'Dashboard', path: '/dashboard' },
  { label: 'Settings', path: '/settings' },
];

export const PRODUCT_INITIAL = 'O';

const RUNNING_DOT = { background: 'var(--accent-lime)', boxShadow: '0 0 0 3px var(--lime-glow)' };
const STOPPED_DOT = { background: SIGNAL_COLORS.red, boxShadow: '0 0 0 3px var(--red-glow)' };

export function NavBar({ agentName: givenName, reputation = 0, isRunning: givenRunning }: NavBarProps) {
  const { theme, toggleTheme } = useTheme();
  const agent = useAgentState();
  const agentName = givenName ?? agent.name;
  const isRunning = givenRunning ?? agent.running;
  // A view that does not say how the agent is, shown: the bar asks.
  const told = givenName !== undefined && givenRunning !== undefined;
  useEffect(() => {
    if (!told) void agent.refresh();
    // Once each time the bar is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const otherTheme = theme === 'light' ? 'dark' : 'light';

  return (
    <nav
      style={{
        position: 'fixed',
        top: 0,
        left: 0,
        right: 0,
        height: 64,
        background: 'var(--bg)',
        borderBottom: 'var(--border)',
        padding: '0 32px',
        zIndex: 1000,
        // The links sit in the middle; each side has the half of what is left, so that a
        // long agent name is cut instead of running under them.
        display: 'grid',
        gridTemplateColumns: 'minmax(0, 1fr) auto minmax(0, 1fr)',
        alignItems: 'center',
        gap: 16,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <button
          type="button"
          aria-label="Open dashboard"
          onClick={() => navigate('/dashboard')}
          style={{
            position: 'relative',
            width: 40,
            height: 40,
            borderRadius: '50%',
            background: 'var(--accent)',
            border: 'var(--border)',
            boxShadow: 'var(--shadow-hard-sm)',
            color: 'var(--on-accent)',
            fontFamily: 'var(--font-body)',
            fontWeight: 700,
            fontSize: 20,
            cursor: 'pointer',
          }}
        >
          {PRODUCT_INITIAL}
          <span
            role="img"
            aria-label={isRunning ? 'Agent running' : 'Agent stopped'}
            data-status={isRunning ? 'running' : 'stopped'}
            style={{
              position: 'absolute',
              right: -4,
              bottom: -4,
              width: 14,
              height: 14,
              borderRadius: '50%',
              // A dark ring, so that the dot stands out from the light bar as well.
              border: '2px solid var(--on-accent)',
              ...(isRunning ? RUNNING_DOT : STOPPED_DOT),
            }}
          />
        </button>
        <span style={{ fontFamily: 'var(--font-display)', fontStyle: 'italic', fontWeight: 700, fontSize: 22 }}>
          orvane
        </span>
      </div>

      <div style={{ display: 'flex', gap: 8 }}>
        {NAV_LINKS.map((link) => {
          const current = pathname === link.path;
          return (
            <Link
              key={link.path}
              to={link.path}
              aria-current={current ? 'page' : undefined}
              style={{
                position: 'relative',
                padding: '10px 18px',
                borderRadius: 'var(--radius-pill)',
                fontSize: 14,
                fontWeight: 600,
                lineHeight: '20px',
                color: 'var(--text)',
                textDecoration: 'none',
              }}
            >
              {link.label}
              {current && (
                <span
                  aria-hidden="true"
                  style={{
                    position: 'absolute',
                    left: '50%',
                    bottom: 6,
                    width: 32,
                    height: 3,
                    marginLeft: -16,
                    borderRadius: 2,
                    background: 'var(--accent-blue)',
                    boxShadow: '0 0 8px var(--blue-glow)',
                  }}
                />
              )}
            </Link>
          );
        })}
      </div>

      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'flex-end', gap: 12, minWidth: 0 }}>
        <span
          className="pill"
          title={agentName}
          style={{ boxShadow: 'var(--shadow-hard-sm)', fontSize: 14, fontWeight: 600, minWidth: 0 }}
        >
          <span className="cut-to-line">{agentName}</span>
        </span>
        {reputation > 0 && (
          <button
            type="button"
            className="pill"
            title="View trust score"
            onClick={() => navigate('/dashboard')}
            style={{
              background: 'var(--accent)',
              boxShadow: 'var(--shadow-hard-sm)',
              fontWeight: 700,
              color: 'var(--on-accent)',
              fontFamily: 'var(--font-body)',
              cursor: 'pointer',
            }}
          >
            {reputation.toFixed(1)}
          </button>
        )}
        <button
          type="button"
          title={`Switch to ${otherTheme} mode`}
          onClick={toggleTheme}
          style={{
            width: 36,
            height: 36,
            borderRadius: '50%',
            background: 'var(--bg-secondary)',
            border: '2px solid var(--text)',
            fontSize: 16,
            cursor: 'pointer',
          }}
        >
          {theme === 'light' ? '🌙' : '☀️'}
        </button>
      </div>
    </nav>
  );
}
