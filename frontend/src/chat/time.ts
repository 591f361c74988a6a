const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago a conversation changed, from its UNIX seconds. */
export function conversationAge(updatedAtSeconds: number, nowMs = Date.now()): string {
  const age = nowMs - updatedAtSeconds * 1000;
  if (age < MINUTE) return 'Just now';
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h ago`;
  if (age < 7 * DAY) return `${Math.floor(age / DAY)}d ago`;
  return new Date(updatedAtSeconds * 1000).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
}

/** How long ago an activity happened, from its epoch milliseconds. */
export function activityAge(atMs: number, nowMs = Date.now()): string {
  const age = Math.max(0, nowMs - atMs);
  if (age < MINUTE) return `${Math.floor(age / 1000)}s ago`;
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m ago`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h ago`;
  return new Date(atMs).toLocaleDateString();
}

// Made once for the page: a formatter is costly to build, and a long conversation shows
// a time in every message.
const TIME_OF_DAY = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });

/** A message's local time of day, in hours and minutes. */
export function timeOfDay(at: Date): string {
  return TIME_OF_DAY.format(at);
}

let lastStamp = 0;

/**
 * Epoch milliseconds (plus `offset`) for a new message id, never the same twice in a
 * page's life, so that a reply answered within the same millisecond gets an id of its own.
 */
export function nextMessageStamp(offset = 0): number {
  lastStamp = Math.max(Date.now() + offset, lastStamp + 1);
  return lastStamp;
}
