import { useEffect, useState, type CSSProperties } from 'react';
import { useNavigate } from 'react-router';
import { shownName, useAgentState } from '../state/agentState';
import { invokeCommand } from '../api/invokeCommand';
import { PLACEHOLDER_SCORE, type AgentConfig } from '../api/records';
import { SIGNAL_COLORS, useTheme, type Palette } from '../state/theme';
import { HoverBox, ViewFrame, ViewHeader } from '../ui/ViewFrame';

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
    <div style={{ position: 'relative', width: 200, height: 200 }}>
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
          style={{ transition: 'stroke-dashoffset 1s ease-out' }}
        />
        <circle {...circle} r={91} stroke="var(--text)" strokeWidth={3} />
      </svg>
      <div
        style={{
          position: 'absolute',
          inset: 0,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
        }}
      >
        <span data-testid="score-value" style={{ fontSize: 48, fontWeight: 700, color: 'var(--text)', lineHeight: 1 }}>
          {score.toFixed(1)}
        </span>
        <span style={{ fontSize: 14, fontWeight: 600, color: 'var(--text-secondary)' }}>/ 100</span>
      </div>
    </div>
  );
}

const label: CSSProperties = { fontSize: 12, fontWeight: 600, color: 'var(--text-secondary)', marginBottom: 4 };
const border: CSSProperties = { border: 'var(--border)' };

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
  const identity: ReadonlyArray<[string, string, CSSProperties]> = [
    ['NAME', name, { fontSize: 20, fontWeight: 700 }],
    ['HANDLE', handle, { fontSize: 18, fontWeight: 700, fontFamily: 'var(--font-mono)' }],
    ['WALLET ADDRESS', WALLET_ADDRESS, { fontSize: 14, fontWeight: 600, fontFamily: 'var(--font-mono)' }],
    ['REGISTRATION', REGISTRATION_DATE, { fontSize: 14, fontWeight: 600, color: 'var(--gray-700)' }],
  ];

  return (
    <ViewFrame nav={{ agentName: agent.name, reputation: score, isRunning: agent.running }} padding={40}>
      <ViewHeader
        title="Dashboard"
        size={56}
        subtitle={`Trust layer analytics for ${name}`}
        subtitleStyle={{ fontWeight: 500, color: 'var(--gray-700)' }}
      />

      <div style={{ display: 'grid', gridTemplateColumns: '1fr 2fr', gap: 24, marginBottom: 24 }}>
        <section
          className="card"
          style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 16, padding: 40 }}
        >
          <TrustRing score={score} />
          <h2 style={{ fontSize: 18, fontFamily: 'var(--font-body)' }}>Trust Score</h2>
          <p style={{ fontSize: 13, color: 'var(--text-secondary)', textAlign: 'center' }}>
            Based on verified actions,
            <br />
            attestations, and stake
          </p>
        </section>

        <section className="card" aria-label="Agent Identity">
          <h2 style={{ fontSize: 20, marginBottom: 20 }}>Agent Identity</h2>
          <dl style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 20 }}>
            {identity.map(([term, value, look]) => (
              <div key={term}>
                <dt style={label}>{term}</dt>
                <dd style={{ ...look, display: 'flex', alignItems: 'center', gap: 4 }}>
                  {value}
                  {term === 'WALLET ADDRESS' && (
                    <button
                      type="button"
                      className="btn-ghost btn-small"
                      aria-label="Copy wallet address"
                      style={{ cursor: 'pointer', borderRadius: 8 }}
                      onClick={() => void navigator.clipboard?.writeText(WALLET_ADDRESS).catch(() => {})}
                    >
                      📋
                    </button>
                  )}
                </dd>
              </div>
            ))}
          </dl>
          <div style={{ borderTop: '2px solid var(--bg)', marginTop: 20, paddingTop: 20 }}>
            <span
              style={{
                ...border,
                display: 'inline-flex',
                gap: 8,
                padding: '8px 14px',
                background: 'var(--accent-lime)',
                borderRadius: 8,
                boxShadow: 'var(--shadow-hard-sm)',
                fontSize: 14,
                fontWeight: 600,
                color: 'var(--on-accent)',
              }}
            >
              ✓ Registered on Base Sepolia
            </span>
          </div>
        </section>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 20, marginBottom: 40 }}>
        {FIGURES.map(([value, text], i) => (
          <div key={text} className="card" style={{ textAlign: 'center' }}>
            <div
              style={
                i < 3
                  ? { fontSize: 40, fontWeight: 700, fontFamily: 'var(--font-display)' }
                  : { fontSize: 32, fontWeight: 700, fontFamily: 'var(--font-mono)', lineHeight: '48px' }
              }
            >
              {value}
            </div>
            <div
              style={{
                fontSize: 13,
                fontWeight: 600,
                textTransform: 'uppercase',
                letterSpacing: 0.5,
                color: 'var(--text-secondary)',
              }}
            >
              {text}
            </div>
          </div>
        ))}
      </div>

      <h2 style={{ fontSize: 28, marginBottom: 16 }}>Recent Activity</h2>
      <section
        className="card"
        aria-label="Recent Activity"
        style={{ display: 'flex', flexDirection: 'column', gap: 8 }}
      >
        {ACTIVITIES.map((a) => (
          <HoverBox
            key={a.id}
            data-testid="activity"
            style={{
              ...border,
              display: 'flex',
              alignItems: 'center',
              gap: 16,
              padding: '16px 20px',
              background: 'var(--bg)',
              borderRadius: 10,
              transition: 'transform 150ms ease, box-shadow 150ms ease',
            }}
            hover={{ transform: 'translateX(4px)', boxShadow: 'var(--shadow-hard-sm)' }}
          >
            <span
              style={{
                ...border,
                width: 44,
                height: 44,
                flexShrink: 0,
                borderRadius: 12,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                fontSize: 20,
                background: STATUS_BACKGROUNDS[a.status] ?? 'var(--accent-lavender)',
                color: 'var(--on-accent)',
              }}
            >
              {ACTIVITY_ICONS[a.type]}
            </span>
            <div style={{ flex: 1 }}>
              <div style={{ fontSize: 14, fontWeight: 600 }}>{a.action}</div>
              <div style={{ fontSize: 13, fontFamily: 'var(--font-mono)', color: 'var(--text-secondary)' }}>
                {a.details}
              </div>
            </div>
            <span style={{ fontSize: 12, fontWeight: 600, color: 'var(--text-secondary)' }}>{a.timestamp}</span>
          </HoverBox>
        ))}
        <button
          type="button"
          className="btn btn-secondary btn-small"
          style={{ alignSelf: 'center', marginTop: 8 }}
          onClick={() => navigate('/workspace')}
        >
          View All Activity →
        </button>
      </section>
    </ViewFrame>
  );
}
