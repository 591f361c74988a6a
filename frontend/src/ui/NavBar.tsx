import { useEffect } from 'react';
import { Link, useLocation, useNavigate } from 'react-router';
import { useAgentState } from '../state/agentState';
import { SIGNAL_COLORS, useTheme } from '../state/theme';
import './ui.css';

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

// The state's fill and the soft ring around it; the dot's shape is the stylesheet's.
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
    <nav className="nav-bar">
      <div className="nav-start">
        <button type="button" aria-label="Open dashboard" onClick={() => navigate('/dashboard')} className="nav-mark">
          {PRODUCT_INITIAL}
          <span
            role="img"
            aria-label={isRunning ? 'Agent running' : 'Agent stopped'}
            data-status={isRunning ? 'running' : 'stopped'}
            className="nav-status"
            style={isRunning ? RUNNING_DOT : STOPPED_DOT}
          />
        </button>
        <span className="nav-product">orvane</span>
      </div>

      <div className="nav-links">
        {NAV_LINKS.map((link) => {
          const current = pathname === link.path;
          return (
            <Link key={link.path} to={link.path} aria-current={current ? 'page' : undefined} className="nav-link">
              {link.label}
              {current && <span aria-hidden="true" className="nav-current" />}
            </Link>
          );
        })}
      </div>

      <div className="nav-end">
        <span className="pill nav-name" title={agentName}>
          <span className="cut-to-line">{agentName}</span>
        </span>
        {reputation > 0 && (
          <button
            type="button"
            className="pill nav-trust"
            title="View trust score"
            onClick={() => navigate('/dashboard')}
          >
            {reputation.toFixed(1)}
          </button>
        )}
        <button type="button" title={`Switch to ${otherTheme} mode`} onClick={toggleTheme} className="nav-theme">
          {theme === 'light' ? '🌙' : '☀️'}
        </button>
      </div>
    </nav>
  );
}
