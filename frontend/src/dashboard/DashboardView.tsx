import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { shownName, useAgentState } from '../state/agentState';
import { invokeCommand } from '../api/invokeCommand';
import { PLACEHOLDER_SCORE, type AgentConfig } from '../api/records';
import { SIGNAL_COLORS, useTheme, type Palette } from '../state/theme';
import { ViewFrame, ViewHeader } from '../ui/ViewFrame';
import './dashboard.css';

const WALLET_ADDRESS = '0x742d...35A9';
const REGISTRATION_DATE = 'Feb 15, 2026';

const FIGURES: ReadonlyArray<[value: string, label: string]> = [
  ['47', 'Conversations'],
  ['312', 'Tools Used'],
  ['89', 'Tasks Completed'],
  ['156h 23m', 'Uptime'],
];

export const ACTIVITIES = [
  {
    id: '1',
    type: 'tool_call',
    action: 'Used filesystem',
    details: 'read ~/project/README.md',
    timestamp: '2 mins ago',
    status: 'success',
  },
  {
    id: '2',
    type: 'tool_call',
    action: 'Searched web',
    details: 'AI frameworks 2026',
    timestamp: '15 mins ago',
    status: 'success',
  },
  {
    id: '3',
    type: 'task',
    action: 'Completed task',
    details: 'Built landing page prototype',
    timestamp: '1 hour ago',
    status: 'success',
  },
  {
    id: '4',
    type: 'tool_call',
    action: 'Ran command',
    details: 'npm install axios',
    timestamp: '2 hours ago',
    status: 'success',
  },
  {
    id: '5',
    type: 'conversation',
    action: 'Started conversation',
    details: 'New project planning',
    timestamp: '3 hours ago',
    status: 'success',
  },
] as const;

const ACTIVITY_ICONS: Record<string, string> = { tool_call: '🔧', conversation: '💬', task: '✓' };
const STATUS_BACKGROUNDS: Record<string, string> = { success: 'var(--accent-lime)', error: 'var(--red)' };

export const RING_RADIUS = 85;
const CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

export function scoreColour(score: number, colors: Palette): string {
  return score < 30 ? SIGNAL_COLORS.redStrong : score < 60 ? SIGNAL_COLORS.yellow : colors.accentLime;
}

function TrustRing({ score }: { score: number }) {
  const { colors } = useTheme();
  const circle = { cx: 100, cy: 100, fill: 'none' };
  return (
    <div className="dash-ring">
      <svg width="200" height="200" viewBox="0 0 200 200" role="img" aria-label={`Trust score ${score.toFixed(1)}`}>
        <circle {...circle} r={RING_RADIUS} stroke="var(--bg)" strokeWidth={12} />
        <circle
          {...circle}
          data-testid="score-arc"
          r={RING_RADIUS}
          stroke={scoreColour(score, colors)}
          strokeWidth={12}
          strokeLinecap="round"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - score / 100)}
          transform="rotate(-90 100 100)"
          className="dash-ring-arc"
        />
        <circle {...circle} r={91} stroke="var(--text)" strokeWidth={3} />
      </svg>
      <div className="dash-ring-centre">
        <span data-testid="score-value" className="dash-ring-score">
          {score.toFixed(1)}
        </span>
        <span className="dash-ring-of">/ 100</span>
      </div>
    </div>
  );
}

export function DashboardView() {
  const navigate = useNavigate();
  const agent = useAgentState();
  const { report } = agent;
  const [config, setConfig] = useState<AgentConfig | null>(null);
  const [score, setScore] = useState(PLACEHOLDER_SCORE);

  useEffect(() => {
    void (async () => {
      try {
        const loaded = await invokeCommand('get_agent_config');
        setConfig(loaded);
        report({ name: shownName(loaded) });
        const status = await invokeCommand('get_agent_status');
        report({ running: status?.running === true });
        // The reputation is kept on chain under the agent id that the registration stored.
        if (loaded?.agent_id) {
          const reputation = await invokeCommand('get_reputation', { agentId: loaded.agent_id });
          if (typeof reputation?.score === 'number') setScore(reputation.score);
        }
      } catch (error) {
        console.error('Failed to load data:', error);
      }
    })();
    // `report` stays the same function for the page's life: the view loads once per visit.
  }, [report]);

  const name = shownName(config);
  const handle = `@${(config?.name || 'kavrel').toLowerCase()}`;
  const identity: ReadonlyArray<[term: string, value: string, look: string]> = [
    ['NAME', name, 'dash-name'],
    ['HANDLE', handle, 'dash-handle'],
    ['WALLET ADDRESS', WALLET_ADDRESS, 'dash-mono'],
    ['REGISTRATION', REGISTRATION_DATE, 'dash-quiet'],
  ];

  return (
    <ViewFrame nav={{ agentName: agent.name, reputation: score, isRunning: agent.running }} padding={40}>
      <ViewHeader
        title="Dashboard"
        size={56}
        subtitle={`Trust layer analytics for ${name}`}
        subtitleStyle={{ fontWeight: 500, color: 'var(--gray-700)' }}
      />

      <div className="dash-top">
        <section className="card dash-trust">
          <TrustRing score={score} />
          <h2 className="dash-trust-title">Trust Score</h2>
          <p className="dash-trust-note">
            Based on verified actions,
            <br />
            attestations, and stake
          </p>
        </section>

        <section className="card" aria-label="Agent Identity">
          <h2 className="dash-identity-title">Agent Identity</h2>
          <dl className="dash-identity">
            {identity.map(([term, value, look]) => (
              <div key={term}>
                <dt className="dash-label">{term}</dt>
                <dd className={`dash-value ${look}`}>
                  <span className="wrap-anywhere">{value}</span>
                  {term === 'WALLET ADDRESS' && (
                    <button
                      type="button"
                      className="btn-ghost btn-small dash-copy"
                      aria-label="Copy wallet address"
                      onClick={() => void navigator.clipboard?.writeText(WALLET_ADDRESS).catch(() => {})}
                    >
                      📋
                    </button>
                  )}
                </dd>
              </div>
            ))}
          </dl>
          <div className="dash-registered">
            <span className="dash-registered-badge">✓ Registered on Base Sepolia</span>
          </div>
        </section>
      </div>

      <div className="dash-figures">
        {FIGURES.map(([value, text], i) => (
          <div key={text} className="card dash-figure">
            {/* The last figure is an address, set in the code face. */}
            <div className={i < 3 ? 'dash-figure-value' : 'dash-figure-value dash-figure-mono'}>{value}</div>
            <div className="dash-figure-label">{text}</div>
          </div>
        ))}
      </div>

      <h2 className="dash-activity-title">Recent Activity</h2>
      <section className="card dash-activities" aria-label="Recent Activity">
        {ACTIVITIES.map((a) => (
          <div key={a.id} data-testid="activity" className="dash-activity">
            <span
              className="dash-activity-icon"
              style={{ background: STATUS_BACKGROUNDS[a.status] ?? 'var(--accent-lavender)' }}
            >
              {ACTIVITY_ICONS[a.type]}
            </span>
            <div className="dash-activity-text">
              <div className="dash-activity-action">{a.action}</div>
              <div className="dash-activity-details">{a.details}</div>
            </div>
            <span className="dash-activity-time">{a.timestamp}</span>
          </div>
        ))}
        <button type="button" className="btn btn-secondary btn-small dash-all" onClick={() => navigate('/workspace')}>
          View All Activity →
        </button>
      </section>
    </ViewFrame>
  );
}
