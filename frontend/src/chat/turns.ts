import { useSyncExternalStore } from 'react';
import type { DisplayMessage } from './message';

/**
 * A message sent to the agent outlives the chat panel that sent it: the user may open
 * another view while the reply is on its way. Every message of such an exchange is kept
 * here by conversation for the page's life, so that the panel showing that conversation,
 * now or later, shows it whether or not the back end has stored it yet (an error is never
 * stored) and whatever a load running meanwhile read.
 */

/** The conversation a turn belongs to; the empty text when none was open. */
type Key = string;

/** The turn in flight and the kept messages; a new value at every change. */
export interface Turns {
  /** The conversation the message still waiting for its answer was sent from; null when none waits. */
  pending: Key | null;
  kept: ReadonlyMap<Key, readonly DisplayMessage[]>;
}

let turns: Turns = { pending: null, kept: new Map() };
const listeners = new Set<() => void>();

export const keyOf = (conversationId: string | undefined): Key => conversationId ?? '';

function change(next: Partial<Turns>) {
  turns = { ...turns, ...next };
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const snapshot = () => turns;
const NONE: readonly DisplayMessage[] = [];

/** The turn in flight and the kept messages, drawn again at every change. */
export function useTurns(): Turns {
  return useSyncExternalStore(subscribe, snapshot);
}

/** The messages a conversation has received that it may not show yet, oldest first. */
export function keptIn(state: Turns, conversationId: string | undefined): readonly DisplayMessage[] {
  return state.kept.get(keyOf(conversationId)) ?? NONE;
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
  const kept = new Map(turns.kept);
  kept.set(key, [...(kept.get(key) ?? []), message]);
  change({ kept });
}

/** Runs one exchange with the agent for a conversation, marked as pending until it ends. */
export async function runTurn(conversationId: string | undefined, exchange: () => Promise<void>): Promise<void> {
  change({ pending: keyOf(conversationId) });
  try {
    await exchange();
  } finally {
    change({ pending: null });
  }
}
