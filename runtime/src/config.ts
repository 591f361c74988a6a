import * as fs from 'node:fs';
import * as path from 'node:path';
import { isPlainObject, textOr } from './guards';

export interface RuntimeConfig {
  agentName: string;
  // "provider/model", for example "anthropic/claude-sonnet-4-5".
  model: string;
  apiKey: string;
  workspacePath: string;
}

function member(obj: unknown, key: string): unknown {
  return typeof obj === 'object' && obj !== null ? (obj as Record<string, unknown>)[key] : undefined;
}

// Reads runtime-config.json. The key comes from `viruzuvi.apiKeys.anthropic`
// (the desktop writes its one key there whatever the provider) and falls back
// to ANTHROPIC_API_KEY, which the desktop also sets.
export function loadConfig(file: string, env: NodeJS.ProcessEnv): RuntimeConfig {
  let text: string;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    throw new Error(`Cannot read config file ${file}: ${(err as Error).message}`);
  }
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch (err) {
    throw new Error(`Config file ${file} is not valid JSON: ${(err as Error).message}`);
  }
  if (!isPlainObject(raw)) {
    throw new Error(`Config file ${file} must hold a JSON object`);
  }
  const key = textOr(member(member(member(raw, 'viruzuvi'), 'apiKeys'), 'anthropic'), '');
  // The desktop writes the file as <workspace>/.orvane/runtime-config.json.
  const defaultWorkspace = path.dirname(path.dirname(path.resolve(file)));
  return {
    agentName: textOr(member(raw, 'agentName'), 'default'),
    model: textOr(member(raw, 'model'), ''),
    apiKey: key !== '' ? key : (env.ANTHROPIC_API_KEY ?? ''),
    workspacePath: path.resolve(textOr(member(raw, 'workspacePath'), '') || defaultWorkspace),
  };
}
