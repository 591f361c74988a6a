// A duration in milliseconds as seconds for a message: "90", "1.5".
export function seconds(ms: number): string {
  return String(Math.round(ms / 100) / 10);
}
