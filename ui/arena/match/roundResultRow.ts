// One finished round as the room screens list it, whether read from the server's summary or
// rebuilt on this side.
import type { ExpectedKey } from "../protocol";

export interface RoundResultEntry {
  playerId: string;
  displayName: string;
  metricValue: number | null;
  arenaPoints: number | null;
  // The score tool's own EX SCORE (source_meta.score): the EX of a MISSCOUNT room's totals.
  sourceScore: number | null;
}

export interface RoundResultRow {
  roundIndex: number;
  title: string;
  level: number | null;
  artist: string | null;
  expectedKey: ExpectedKey | null;
  winnerPlayerIds: string[]; // empty on a draw
  results: RoundResultEntry[];
}
