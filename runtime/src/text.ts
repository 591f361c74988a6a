// Cutting texts to a length in UTF-16 units, as JavaScript counts them, without ever
// splitting a surrogate pair: half a pair is no character, and a peer reading the text as
// UTF-8 can only refuse it or replace it.

const isLeading = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isTrailing = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

// At most the first `max` units; one fewer when the cut would leave a pair's first half.
export function head(text: string, max: number): string {
  if (text.length <= max) return text;
  const end = max > 0 && isLeading(text.charCodeAt(max - 1)) ? max - 1 : max;
  return text.slice(0, end);
}

// At most the last `max` units; one fewer when the cut would leave a pair's second half.
export function tail(text: string, max: number): string {
  if (text.length <= max) return text;
  const start = text.length - max;
  return text.slice(isTrailing(text.charCodeAt(start)) ? start + 1 : start);
}
