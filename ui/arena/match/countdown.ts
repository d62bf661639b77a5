// Instants from the server and the whole seconds left until them.

// Milliseconds since the epoch, or null for anything that is not a readable time.
export function parseInstant(text: string | null | undefined): number | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

export function secondsUntil(deadlineMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((deadlineMs - nowMs) / 1000));
}

// Nothing for a missing or unreadable instant; a deadline already passed reads 0.
export function secondsRemaining(deadline: string | null | undefined, nowMs: number): number | null {
  const ms = parseInstant(deadline);
  return ms === null ? null : secondsUntil(ms, nowMs);
}
