import type { DisplayMessage } from './ChatPanel';

/**
 * A message sent to the agent outlives the chat panel that sent it: the user may open
 * another view while the reply is on its way. Every message of such an exchange is kept
 * here by conversation for the page's life, so that the panel showing that conversation,
 * now or later, shows it whether or not the back end has stored it yet (an error is never
 * stored) and whatever a load running meanwhile read.
 */

/** The conversation a turn belongs to; the empty text when none was open. */
type Key = string;

let pending: { conversation: Key } | null = null;
const kept = new Map<Key, DisplayMessage[]>();
const listeners = new Set<() => void>();

const keyOf = (conversationId: string | undefined): Key => conversationId ?? '';

function changed() {
  for (const listener of [...listeners]) listener();
}

/** Calls `listener` after every change of the turn in flight or of the kept messages. */
export function subscribeTurns(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Whether a message to the agent is still waiting for its answer. */
export function turnPending(): boolean {
  return pending !== null;
}

/** Whether the message still waiting for its answer was sent from that conversation. */
export function turnPendingIn(conversationId: string | undefined): boolean {
  return pending?.conversation === keyOf(conversationId);
}

/** The messages a conversation has received that it may not show yet, oldest first. */
export function keptMessages(conversationId: string | undefined): readonly DisplayMessage[] {
  return kept.get(keyOf(conversationId)) ?? [];
}

/** `shown` with every one of `kept` it lacks, in the order of their times. */
export function withKept(shown: DisplayMessage[], kept: readonly DisplayMessage[]): DisplayMessage[] {
  const have = new Set(shown.map((message) => message.id));
  const missing = kept.filter((message) => !have.has(message.id));
  if (missing.length === 0) return shown;
  return [...shown, ...missing].sort((a, b) => a.timestamp.getTime() - b.timestamp.getTime());
}

/** Keeps a message that arrived for a conversation. */
export function keepMessage(conversationId: string | undefined, message: DisplayMessage) {
  const key = keyOf(conversationId);
  kept.set(key, [...(kept.get(key) ?? []), message]);
  changed();
}

/** Runs one exchange with the agent for a conversation, marked as pending until it ends. */
export async function runTurn(conversationId: string | undefined, exchange: () => Promise<void>): Promise<void> {
  pending = { conversation: keyOf(conversationId) };
  changed();
  try {
    await exchange();
  } finally {
    pending = null;
    changed();
  }
}
