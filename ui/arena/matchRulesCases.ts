// The match rule cases shared with the server's tests (tests/cases/match_rules.json), for the
// tests of the client's sides that judge matches. Read from the repository, so Node only.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { RoundResult } from "./matchRules";

// The cases the server's tests run as well (tests/cases/match_rules.json).
export interface MatchRulesCase {
  name: string;
  mode: "ARENA" | "BPL";
  win_metric: "SCORE" | "MISSCOUNT";
  host: string;
  players: Array<{ id: string; name: string }>;
  rounds: Array<Array<{ id: string; status: "PLAYED" | "SKIPPED" | "TIMEOUT"; metric?: number; score?: number }>>;
  expect: {
    slots: string[];
    rounds: Array<{ points: Record<string, number>; ranks?: Record<string, number>; winners: string[] }>;
    totals: Record<string, { points: number; ex: number; wins: number }>;
    winners: string[];
    places: Record<string, number>;
  };
}

// Whose BPL pick the server takes next, after the members in `picked` have picked; null once
// both stages are picked.
export interface BplTurnCase {
  name: string;
  host: string;
  players: Array<{ id: string; name: string }>;
  picked: string[];
  turn: string | null;
}

function table(): { cases: MatchRulesCase[]; bpl_turns: BplTurnCase[] } {
  const file = resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/cases/match_rules.json");
  return JSON.parse(readFileSync(file, "utf8")) as { cases: MatchRulesCase[]; bpl_turns: BplTurnCase[] };
}

export function matchRulesCases(): MatchRulesCase[] {
  return table().cases;
}

export function bplTurnCases(): BplTurnCase[] {
  return table().bpl_turns;
}

export function resultsOf(round: MatchRulesCase["rounds"][number]): RoundResult[] {
  return round.map((entry) => ({ playerId: entry.id, metric: entry.metric ?? null, sourceScore: entry.score ?? null }));
}

