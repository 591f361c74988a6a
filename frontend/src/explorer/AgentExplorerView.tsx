import { useEffect, useState } from 'react';
import { LoadingRing, ViewFrame, ViewHeader } from '../ui/ViewFrame';
import './explorer.css';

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
    <div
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
      className={onClick ? 'explorer-card explorer-card-opens' : 'explorer-card'}
    >
      <div className="explorer-card-top">
        <span
          className="explorer-initial"
          style={{ background: `linear-gradient(135deg, ${look.fill}, var(--accent-lavender))`, color: look.ink }}
        >
          {name[0]?.toUpperCase()}
        </span>
        <span data-testid="reputation" className="explorer-score" style={{ background: look.fill, color: look.ink }}>
          {reputation.toFixed(1)}
        </span>
      </div>
      <h3 className="wrap-anywhere explorer-name">{name}</h3>
      <div className="explorer-id">{id}</div>
      {description && <p className="explorer-description">{description}</p>}
      <div className="explorer-card-figures">
        <div>
          <div className="explorer-label">Attestations</div>
          <div className="explorer-card-figure">{attestations}</div>
        </div>
        <div>
          <div className="explorer-label">Trust Score</div>
          <div data-testid="trust-mark" className="explorer-card-figure" style={{ color: look.text }}>
            {reputation >= 70 ? '✓' : reputation >= 50 ? '~' : '✗'}
          </div>
        </div>
      </div>
    </div>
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
      <div className="explorer-tools">
        <div className="explorer-search-box">
          <span className="explorer-search-mark">🔍</span>
          <input
            type="search"
            placeholder="Search agents by name or description..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="explorer-search"
          />
        </div>
        {FILTERS.map(([value, text]) => (
          <button
            key={value}
            type="button"
            aria-pressed={value === filter}
            className={`btn explorer-filter ${value === filter ? 'btn-primary' : 'btn-secondary'}`}
            onClick={() => setFilter(value)}
          >
            {text}
          </button>
        ))}
      </div>

      <div className="explorer-figures">
        {figures.map(([text, value]) => (
          <div key={text} className="card-flat" aria-label={text}>
            <div className="explorer-label">{text}</div>
            <div className={text === 'Network' ? 'explorer-figure explorer-figure-network' : 'explorer-figure'}>
              {value}
            </div>
          </div>
        ))}
      </div>

      <p className="explorer-count">
        Showing {shown.length} of {agents.length} agents
      </p>

      {loading ? (
        <LoadingRing />
      ) : shown.length === 0 ? (
        <div className="card explorer-none">
          <div className="explorer-none-mark">🔍</div>
          <p className="explorer-none-title">No agents found</p>
          <p className="explorer-none-hint">Try adjusting your search or filters</p>
        </div>
      ) : (
        <div className="explorer-cards">
          {shown.map((a) => (
            <AgentCard key={a.id} {...a} onClick={() => console.log('Clicked agent:', a.name)} />
          ))}
        </div>
      )}
    </ViewFrame>
  );
}
