import { useEffect, useState } from 'react';
import { HoverBox, LoadingRing, ViewFrame, ViewHeader } from '../ui/ViewFrame';

export interface ExplorerAgent {
  id: string;
  name: string;
  reputation: number;
  attestations: number;
  description: string;
}

const agent = (id: string, name: string, reputation: number, attestations: number, description: string) => ({
  id,
  name,
  reputation,
  attestations,
  description,
});

export const AGENTS: readonly ExplorerAgent[] = [
  agent('0x8f2a...3d4c', 'Kavrel', 84.7, 156, 'General-purpose AI agent specialized in web development and research.'),
  agent(
    '0x7c1b...9e2f',
    'ResearchBot',
    92.3,
    203,
    'Deep research agent with expertise in academic papers and technical documentation.',
  ),
  agent(
    '0x3f9a...6b1d',
    'CodeHelper',
    78.5,
    89,
    'Specialized in code review, debugging, and refactoring across multiple languages.',
  ),
  agent('0x5d8c...4a7e', 'DataAnalyst', 95.1, 312, 'Expert in data analysis, visualization, and statistical modeling.'),
  agent(
    '0x2e6f...8c3b',
    'ContentWriter',
    71.2,
    127,
    'Creative writing agent for blog posts, articles, and marketing copy.',
  ),
  agent(
    '0x9a4b...1f5e',
    'SecurityBot',
    88.9,
    178,
    'Security-focused agent for vulnerability scanning and code audits.',
  ),
];

type Filter = 'all' | 'high' | 'medium';

const FILTERS: ReadonlyArray<[Filter, string]> = [
  ['all', 'All'],
  ['high', 'High Rep'],
  ['medium', 'Medium Rep'],
];

const passes = (filter: Filter, reputation: number) =>
  filter === 'all' || (filter === 'high' ? reputation >= 80 : reputation >= 60 && reputation < 80);

export interface ReputationLook {
  /** The reputation colour, as a fill. */
  fill: string;
  /** Text on that fill. */
  ink: string;
  /** The reputation colour as text on the card. */
  text: string;
}

const LOOKS: Record<'top' | 'good' | 'fair' | 'low', ReputationLook> = {
  top: { fill: 'var(--accent-lime)', ink: 'var(--on-accent)', text: 'var(--text-lime)' },
  good: { fill: 'var(--accent-blue)', ink: 'var(--bg-secondary)', text: 'var(--accent-blue)' },
  fair: { fill: 'var(--accent)', ink: 'var(--on-accent)', text: 'var(--text-tangerine)' },
  low: { fill: 'var(--red)', ink: 'var(--on-accent)', text: 'var(--text-red)' },
};

export function reputationLook(reputation: number): ReputationLook {
  if (reputation >= 90) return LOOKS.top;
  if (reputation >= 70) return LOOKS.good;
  return reputation >= 50 ? LOOKS.fair : LOOKS.low;
}

const grey = { fontSize: 12, color: 'var(--text-secondary)' };

export function AgentCard({
  name,
  id,
  reputation,
  attestations,
  description,
  onClick,
}: {
  name: string;
  id: string;
  reputation: number;
  attestations: number;
  description?: string;
  onClick?: () => void;
}) {
  const look = reputationLook(reputation);
  return (
    <HoverBox
      role="article"
      aria-label={name}
      onClick={onClick}
      // A card that takes a click takes Enter and Space from the keyboard too.
      tabIndex={onClick ? 0 : undefined}
      onKeyDown={(e) => {
        if (!onClick || e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
        e.preventDefault();
        onClick();
      }}
      style={{
        background: 'var(--bg-secondary)',
        border: 'var(--border)',
        borderRadius: 'var(--radius-card)',
        padding: 20,
        boxShadow: 'var(--shadow-hard)',
        cursor: onClick ? 'pointer' : undefined,
        transition: 'all 0.2s',
      }}
      hover={onClick && { transform: 'translateY(-4px) rotate(1deg)', boxShadow: 'var(--shadow-hard-lg)' }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', marginBottom: 12 }}>
        <span
          style={{
            width: 56,
            height: 56,
            borderRadius: '50%',
            border: 'var(--border)',
            background: `linear-gradient(135deg, ${look.fill}, var(--accent-lavender))`,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontSize: 24,
            fontWeight: 700,
            color: look.ink,
          }}
        >
          {name[0]?.toUpperCase()}
        </span>
        <span
          data-testid="reputation"
          style={{
            padding: '4px 12px',
            borderRadius: 'var(--radius-pill)',
            border: 'var(--border)',
            background: look.fill,
            color: look.ink,
            fontSize: 14,
            fontWeight: 700,
          }}
        >
          {reputation.toFixed(1)}
        </span>
      </div>
      <h3 className="wrap-anywhere" style={{ fontSize: 18 }}>
        {name}
      </h3>
      <div style={{ fontSize: 11, fontFamily: 'var(--font-mono)', color: 'var(--accent-blue)', marginBottom: 8 }}>
        {id}
      </div>
      {description && <p style={{ fontSize: 13, color: 'var(--gray-700)', lineHeight: 1.5 }}>{description}</p>}
      <div
        style={{
          display: 'grid',
          gridTemplateColumns: '1fr 1fr',
          borderTop: '2px solid var(--bg)',
          marginTop: 16,
          paddingTop: 16,
        }}
      >
        <div>
          <div style={grey}>Attestations</div>
          <div style={{ fontSize: 18, fontWeight: 700 }}>{attestations}</div>
        </div>
        <div>
          <div style={grey}>Trust Score</div>
          <div data-testid="trust-mark" style={{ fontSize: 18, fontWeight: 700, color: look.text }}>
            {reputation >= 70 ? '✓' : reputation >= 50 ? '~' : '✗'}
          </div>
        </div>
      </div>
    </HoverBox>
  );
}

export function AgentExplorerView() {
  const [agents, setAgents] = useState<readonly ExplorerAgent[]>([]);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<Filter>('all');
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    setAgents(AGENTS);
    setLoading(false);
  }, []);

  const query = search.toLowerCase();
  const shown = agents.filter(
    (a) =>
      (a.name.toLowerCase().includes(query) || a.description.toLowerCase().includes(query)) &&
      passes(filter, a.reputation),
  );
  const total = agents.reduce((sum, a) => sum + a.reputation, 0);
  const figures: ReadonlyArray<[string, string | number]> = [
    ['Total Agents', agents.length],
    ['Avg Reputation', agents.length ? (total / agents.length).toFixed(1) : '0'],
    ['Total Attestations', agents.reduce((sum, a) => sum + a.attestations, 0)],
    ['Network', 'Base L2'],
  ];

  return (
    <ViewFrame>
      <ViewHeader
        title="Agent Explorer"
        subtitle="Browse verified AI agents on the Orvane network"
        subtitleStyle={{ color: 'var(--gray-700)' }}
      />
      <div style={{ display: 'flex', gap: 12, marginBottom: 24 }}>
        <div style={{ position: 'relative', flex: 1 }}>
          <span style={{ position: 'absolute', left: 20, top: '50%', transform: 'translateY(-50%)' }}>🔍</span>
          <input
            type="search"
            placeholder="Search agents by name or description..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            style={{
              borderRadius: 'var(--radius-pill)',
              fontSize: 14,
              boxShadow: 'var(--shadow-hard-sm)',
              paddingLeft: 48,
            }}
          />
        </div>
        {FILTERS.map(([value, text]) => (
          <button
            key={value}
            type="button"
            aria-pressed={value === filter}
            className={`btn ${value === filter ? 'btn-primary' : 'btn-secondary'}`}
            style={{ minWidth: 100 }}
            onClick={() => setFilter(value)}
          >
            {text}
          </button>
        ))}
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 16, marginBottom: 24 }}>
        {figures.map(([text, value]) => (
          <div key={text} className="card-flat" aria-label={text}>
            <div style={grey}>{text}</div>
            <div
              style={{ fontSize: 24, fontWeight: 700, color: text === 'Network' ? 'var(--accent-blue)' : undefined }}
            >
              {value}
            </div>
          </div>
        ))}
      </div>

      <p style={{ fontSize: 14, color: 'var(--text-secondary)', marginBottom: 16 }}>
        Showing {shown.length} of {agents.length} agents
      </p>

      {loading ? (
        <LoadingRing />
      ) : shown.length === 0 ? (
        <div className="card" style={{ padding: 60, textAlign: 'center', color: 'var(--text-secondary)' }}>
          <div style={{ fontSize: 48 }}>🔍</div>
          <p style={{ fontSize: 18, fontWeight: 600 }}>No agents found</p>
          <p style={{ fontSize: 14 }}>Try adjusting your search or filters</p>
        </div>
      ) : (
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(320px, 1fr))', gap: 24 }}>
          {shown.map((a) => (
            <AgentCard key={a.id} {...a} onClick={() => console.log('Clicked agent:', a.name)} />
          ))}
        </div>
      )}
    </ViewFrame>
  );
}
