import { useState } from 'react';
import { DOT } from '../ui/look';
import { activityAge } from './time';

type ActivityStatus = 'success' | 'error' | 'pending' | 'info';
type Filter = 'all' | 'success' | 'error';

interface Activity {
  id: string;
  type: string;
  description: string;
  timestamp: number;
  status: ActivityStatus;
}

// Demonstration entries: the type, the text, how many seconds ago, the status.
const DEMO_ACTIVITIES: ReadonlyArray<[string, string, number, ActivityStatus]> = [
  ['file_write', 'Wrote index.html', 120, 'success'],
  ['web_search', 'Searched "modern landing page design"', 90, 'success'],
  ['exec', 'Ran npm install', 60, 'success'],
  ['attestation', 'Attested action #0x3f2a...', 30, 'success'],
  ['reputation_change', 'Reputation +0.3', 10, 'info'],
];

const ACTIVITY_ICONS: Record<string, string> = {
  file_write: '✍️',
  file_read: '📄',
  web_search: '🔍',
  exec: '💻',
  attestation: '✅',
  reputation_change: '📊',
  error: '❌',
  info: 'ℹ️',
};

// Each type's chip: its fill, and the text colour readable on it in both themes.
const TYPE_CHIPS: Record<string, { background: string; color: string }> = {
  file_write: { background: 'var(--accent-blue)', color: 'var(--bg-secondary)' },
  file_read: { background: 'var(--accent-blue)', color: 'var(--bg-secondary)' },
  web_search: { background: 'var(--accent-lavender)', color: 'var(--on-accent)' },
  exec: { background: 'var(--accent-lime)', color: 'var(--on-accent)' },
  attestation: { background: 'var(--accent)', color: 'var(--on-accent)' },
  reputation_change: { background: 'var(--accent)', color: 'var(--on-accent)' },
  error: { background: 'var(--red)', color: 'var(--on-accent)' },
  info: { background: 'var(--text-secondary)', color: 'var(--bg-secondary)' },
};

const STATUS_COLORS: Record<ActivityStatus, string> = {
  success: 'var(--accent-lime)',
  error: 'var(--red)',
  pending: 'var(--accent-blue)',
  info: 'var(--accent)',
};

const FILTERS: ReadonlyArray<{ filter: Filter; label: string; chosen: { background: string; color: string } }> = [
  { filter: 'all', label: 'All', chosen: { background: 'var(--text)', color: 'var(--bg-secondary)' } },
  { filter: 'success', label: 'Success', chosen: { background: 'var(--accent-lime)', color: 'var(--on-accent)' } },
  { filter: 'error', label: 'Errors', chosen: { background: 'var(--red)', color: 'var(--on-accent)' } },
];

export function ActivityFeed() {
  const [activities] = useState<Activity[]>(() => {
    const now = Date.now();
    return DEMO_ACTIVITIES.map(([type, description, secondsAgo, status], i) => ({
      id: String(i + 1),
      type,
      description,
      timestamp: now - secondsAgo * 1000,
      status,
    }));
  });
  const [filter, setFilter] = useState<Filter>('all');
  const shown = filter === 'all' ? activities : activities.filter((a) => a.status === filter);
  const successes = activities.filter((a) => a.status === 'success').length;
  const rate = activities.length > 0 ? Math.round((successes / activities.length) * 100) : 0;

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <div style={{ padding: 16, borderBottom: 'var(--border)' }}>
        <h2 style={{ fontSize: 14, fontWeight: 700, marginBottom: 10 }}>Activity Feed</h2>
        <div style={{ display: 'flex', gap: 6 }}>
          {FILTERS.map((f) => (
            <button
              key={f.filter}
              type="button"
              aria-pressed={filter === f.filter}
              onClick={() => setFilter(f.filter)}
              style={{
                padding: '4px 12px',
                border: 'var(--border)',
                borderRadius: 'var(--radius-pill)',
                fontFamily: 'var(--font-body)',
                fontSize: 12,
                fontWeight: 600,
                cursor: 'pointer',
                ...(filter === f.filter ? f.chosen : { background: 'var(--bg-secondary)', color: 'var(--text)' }),
              }}
            >
              {f.label}
            </button>
          ))}
        </div>
      </div>
      <div style={{ flex: 1, overflowY: 'auto', padding: 12, display: 'flex', flexDirection: 'column', gap: 8 }}>
        {shown.length === 0 ? (
          <p style={{ textAlign: 'center', padding: 24, color: 'var(--text-secondary)', fontSize: 13 }}>
            No activities yet
          </p>
        ) : (
          shown.map((a, i) => (
            <div
              key={a.id}
              data-testid="activity"
              className="chat-activity"
              style={{
                display: 'flex',
                gap: 10,
                alignItems: 'flex-start',
                background: 'var(--bg-secondary)',
                border: 'var(--border)',
                borderRadius: 8,
                padding: 10,
                animation: `slideIn 0.3s ease-out ${i * 0.05}s backwards`,
              }}
            >
              <span aria-hidden="true">{ACTIVITY_ICONS[a.type] ?? '•'}</span>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ fontSize: 13, fontWeight: 600, overflowWrap: 'anywhere' }}>{a.description}</div>
                <div
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 6,
                    marginTop: 4,
                    fontSize: 11,
                    color: 'var(--text-secondary)',
                  }}
                >
                  <span>{activityAge(a.timestamp)}</span>
                  <span aria-label={a.status} style={{ ...DOT, background: STATUS_COLORS[a.status] }} />
                  <span
                    style={{
                      padding: '1px 6px',
                      borderRadius: 6,
                      border: '1px solid var(--text)',
                      ...(TYPE_CHIPS[a.type] ?? TYPE_CHIPS.info),
                    }}
                  >
                    {a.type.replace('_', ' ')}
                  </span>
                </div>
              </div>
            </div>
          ))
        )}
      </div>
      <div
        style={{
          display: 'flex',
          justifyContent: 'space-around',
          padding: 12,
          borderTop: 'var(--border)',
          fontSize: 12,
        }}
      >
        <div style={{ textAlign: 'center' }}>
          <div style={{ color: 'var(--text-secondary)' }}>Total Actions</div>
          <div data-testid="total-actions" style={{ fontSize: 18, fontWeight: 700 }}>
            {activities.length}
          </div>
        </div>
        <div style={{ textAlign: 'center' }}>
          <div style={{ color: 'var(--text-secondary)' }}>Success Rate</div>
          <div data-testid="success-rate" style={{ fontSize: 18, fontWeight: 700 }}>
            {rate}%
          </div>
        </div>
      </div>
    </div>
  );
}
