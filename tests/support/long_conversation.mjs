// A stored conversation of many messages, as the conversation store writes it: short and
// long texts, some with a fenced code block, user and agent turns by turns.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const WORDS = ['plan', 'trip', 'Lisbon', 'budget', 'agent', 'wallet', 'deploy', 'review', 'Ávila', 'notes', 'draft'];

function words(seed, count) {
  const out = [];
  for (let i = 0; i < count; i++) out.push(WORDS[(seed * 7 + i * 13) % WORDS.length]);
  return out.join(' ');
}

/** The text of message `i`: "message i" first, then a short or long text, every tenth with code unless `code` is false. */
export function messageText(i, { code = true } = {}) {
  const text = `message ${i}: ${words(i, i % 7 === 0 ? 120 : 4 + (i % 12))}`;
  return code && i % 10 === 3 ? `${text}\n\`\`\`js\nconst step${i} = plan(${i});\nrun(step${i});\n\`\`\`\nDone.` : text;
}

/**
 * Writes a conversation of `count` messages into the data folder `appData`; answers its id.
 * With `code` false no message holds a code block.
 */
export function writeLongConversation(appData, count, title = `${count} messages`, { code = true } = {}) {
  const id = `00000000-0000-4000-8000-${String(count).padStart(12, '0')}`;
  const messages = Array.from({ length: count }, (_, i) => ({
    id: `msg-${1_700_000_000_000 + i}`,
    role: i % 2 ? 'assistant' : 'user',
    content: messageText(i, { code }),
    timestamp: 1_700_000_000 + i,
    model: null,
    tool_calls: null,
    attachments: null,
  }));
  const conversation = {
    id,
    title,
    created_at: 1_700_000_000,
    updated_at: 1_700_000_000 + count,
    messages,
    project_id: null,
    distro: null,
  };
  const folder = path.join(appData, 'conversations');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(conversation, null, 2));
  return id;
}
