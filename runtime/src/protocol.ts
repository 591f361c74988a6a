// The line protocol: one compact JSON request per line on stdin, one JSON
// answer per line on stdout carrying the request's id and either `result` or
// `error`. Lines with id 0 are the runtime's own (stream events).
import { isPlainObject, isStringArray, isStringMap } from './guards';

export type Params = Record<string, unknown>;

export interface Request {
  id: number;
  method: string;
  params: Params;
}

export type Parsed = { ok: true; request: Request } | { ok: false; id: number; error: string };

export function parseRequest(line: string): Parsed {
  let raw: unknown;
  try {
    raw = JSON.parse(line);
  } catch (err) {
    return { ok: false, id: 0, error: `Invalid request: not a JSON line (${(err as Error).message})` };
  }
  if (!isPlainObject(raw)) {
    return { ok: false, id: 0, error: 'Invalid request: expected a JSON object' };
  }
  const id = raw.id;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 0) {
    return { ok: false, id: 0, error: 'Invalid request: `id` must be a non-negative integer' };
  }
  if (typeof raw.method !== 'string') {
    return { ok: false, id, error: 'Invalid request: `method` must be a text' };
  }
  const params = raw.params ?? {};
  if (!isPlainObject(params)) {
    return { ok: false, id, error: 'Invalid request: `params` must be a JSON object' };
  }
  return { ok: true, request: { id, method: raw.method, params } };
}

export type LineSink = (line: string) => void;

export class Output {
  constructor(private readonly sink: LineSink) {}

  answer(id: number, result: unknown): void {
    this.write({ id, result: result ?? {} });
  }

  fail(id: number, error: string): void {
    this.write({ id, error });
  }

  event(event: string, data: unknown): void {
    this.write({ id: 0, result: { event, data: data ?? null } });
  }

  private write(obj: unknown): void {
    this.sink(JSON.stringify(obj) + '\n');
  }
}

// Parameter readers: a wrong parameter ends the request with a clear text.
export class ParamError extends Error {}

export function textParam(params: Params, key: string): string {
  const v = params[key];
  if (typeof v !== 'string') throw new ParamError(`Parameter \`${key}\` must be a text`);
  return v;
}

export function boolParam(params: Params, key: string): boolean {
  const v = params[key];
  if (typeof v !== 'boolean') throw new ParamError(`Parameter \`${key}\` must be true or false`);
  return v;
}

export function optionalTextParam(params: Params, key: string): string | undefined {
  const v = params[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'string') throw new ParamError(`Parameter \`${key}\` must be a text`);
  return v;
}

export function textListParam(params: Params, key: string): string[] {
  const v = params[key] ?? [];
  if (!isStringArray(v)) throw new ParamError(`Parameter \`${key}\` must be a list of texts`);
  return v;
}

// Absent and null both mean "not given".
export function optionalTextMapParam(params: Params, key: string): Record<string, string> | undefined {
  const v = params[key];
  if (v === undefined || v === null) return undefined;
  if (!isStringMap(v)) throw new ParamError(`Parameter \`${key}\` must be an object of texts`);
  return { ...v };
}

export interface Turn {
  role: 'user' | 'assistant';
  text: string;
}

function isTurn(t: unknown): t is Turn {
  return isPlainObject(t) && (t.role === 'user' || t.role === 'assistant') && typeof t.text === 'string';
}

// A conversation's turns: a list of {role: "user" | "assistant", text}.
// Absent and null both mean "not given".
export function optionalTurnsParam(params: Params, key: string): Turn[] | undefined {
  const v = params[key];
  if (v === undefined || v === null) return undefined;
  if (!Array.isArray(v) || !v.every(isTurn)) {
    throw new ParamError(`Parameter \`${key}\` must be a list of turns, each {role: "user" or "assistant", text}`);
  }
  return v.map((t) => ({ role: t.role, text: t.text }));
}
