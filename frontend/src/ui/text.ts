/** The text with its first letter in upper case ("anthropic" → "Anthropic"). */
export function capitalise(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}
