import { useState } from 'react';
import { DOT_CLASS } from '../ui/look';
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

// Each type's chip, by its fill (see chat.css); a type not named here wears the plain one.
const TYPE_CHIPS: Record<string, string> = {
  file_write: 'chat-chip-blue',
  file_read: 'chat-chip-blue',
  web_search: 'chat-chip-lavender',
  exec: 'chat-chip-lime',
  attestation: 'chat-chip-accent',
  reputation_change: 'chat-chip-accent',
  error: 'chat-chip-red',
};

const FILTERS: ReadonlyArray<{ filter: Filter; label: string }> = [
  { filter: 'all', label: 'All' },
  { filter: 'success', label: 'Success' },
  { filter: 'error', label: 'Errors' },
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
    <div className="chat-stack">
      <div className="chat-feed-head">
        <h2 className="chat-feed-title">Activity Feed</h2>
        <div className="chat-filters">
          {FILTERS.map((f) => (
            <button
              key={f.filter}
              type="button"
              aria-pressed={filter === f.filter}
              onClick={() => setFilter(f.filter)}
              className={`chat-filter chat-filter-${f.filter}`}
            >
              {f.label}
            </button>
          ))}
        </div>
      </div>
      <div className="chat-scroll chat-feed-list">
        {shown.length === 0 ? (
          <p className="chat-feed-empty">No activities yet</p>
        ) : (
          shown.map((a, i) => (
            <div key={a.id} data-testid="activity" className="chat-activity" style={{ animationDelay: `${i * 0.05}s` }}>
              <span aria-hidden="true">{ACTIVITY_ICONS[a.type] ?? '•'}</span>
              <div className="chat-activity-text">
                <div className="chat-activity-what">{a.description}</div>
                <div className="chat-activity-meta">
                  <span>{activityAge(a.timestamp)}</span>
                  <span aria-label={a.status} className={`${DOT_CLASS} chat-status-${a.status}`} />
                  <span className={`chat-chip ${TYPE_CHIPS[a.type] ?? ''}`}>{a.type.replace('_', ' ')}</span>
                </div>
              </div>
            </div>
          ))
        )}
      </div>
      <div className="chat-feed-foot">
        <div className="chat-figure">
          <div className="chat-figure-label">Total Actions</div>
          <div data-testid="total-actions" className="chat-figure-value">
            {activities.length}
          </div>
        </div>
        <div className="chat-figure">
          <div className="chat-figure-label">Success Rate</div>
          <div data-testid="success-rate" className="chat-figure-value">
            {rate}%
          </div>
        </div>
      </div>
    </div>
  );
}
