// How rounds and picks are presented: the display entry of every round that has begun, the ARENA
// picks (others' charts stay hidden while picking) and the three BPL stages.
import { parseChartKey, type ChartRecord, type ExpectedKey, type RoomStateSnapshot } from "../protocol";
import { expectedChart, resolveChartKey, type ChartSources } from "./chartResolution";
import { artistOrFallback, difficultyLetter, difficultyName, displayKey } from "./labels";
import type { ChartDisplay, ChartLookupMap, SlotMember } from "./viewModel";

export interface RoundDisplayEntry extends ChartDisplay {
  roundIndex: number;
  displayKey: string;
}

function nonBlank(text: string | null | undefined): string | null {
  return typeof text === "string" && text.trim() !== "" ? text : null;
}

function levelText(level: number | null | undefined, missing = "?"): string {
  return typeof level === "number" && Number.isFinite(level) ? String(level) : missing;
}

function entryFor(
  roundIndex: number,
  key: ExpectedKey,
  title: string,
  level: number | null,
  looked: ChartRecord | null,
  roomPlayStyle: string,
): RoundDisplayEntry {
  return {
    roundIndex,
    displayKey: displayKey(key),
    title: nonBlank(looked?.title) ?? title,
    artist: artistOrFallback(looked?.artist),
    playStyle: key.play_style || roomPlayStyle,
    difficultyLetter: difficultyLetter(key.difficulty),
    difficulty: difficultyName(key.difficulty),
    level: looked ? levelText(looked.level) : levelText(level),
  };
}

// Entries of the frozen rounds that have started, are current or have ended, by round index; the
// current round gets one even before its frozen round is known.
export function roundDisplayEntries(
  room: Pick<RoomStateSnapshot, "frozen_rounds" | "current_round" | "settings">,
  endedRoundIndices: readonly number[],
  expectedCharts: ChartLookupMap,
): Map<number, RoundDisplayEntry> {
  const entries = new Map<number, RoundDisplayEntry>();
  const current = room.current_round;
  const playStyle = room.settings.play_style;
  for (const frozen of room.frozen_rounds) {
    const index = frozen.round_index;
    if (frozen.started_at == null && current?.round_index !== index && !endedRoundIndices.includes(index)) continue;
    const looked = expectedChart(expectedCharts, frozen.expected_key);
    entries.set(index, entryFor(index, frozen.expected_key, frozen.display.title, frozen.display.level, looked, playStyle));
  }
  if (current && !entries.has(current.round_index)) {
    const frozen = room.frozen_rounds.find((round) => round.round_index === current.round_index);
    const looked = expectedChart(expectedCharts, current.expected_key);
    const title = nonBlank(frozen?.display.title) ?? current.expected_key.title_search_key;
    entries.set(current.round_index, entryFor(current.round_index, current.expected_key, title, frozen?.display.level ?? null, looked, playStyle));
  }
  return entries;
}

function pickDisplay(pickKey: string, chart: ChartRecord | null, roomPlayStyle: string, title: string): ChartDisplay {
  const parsed = parseChartKey(pickKey);
  const difficulty = chart?.difficulty ?? parsed?.difficulty ?? null;
  return {
    title,
    artist: artistOrFallback(chart?.artist),
    playStyle: chart?.play_style ?? parsed?.play_style ?? roomPlayStyle,
    difficultyLetter: difficultyLetter(difficulty),
    difficulty: difficultyName(difficulty),
    level: levelText(chart?.level),
  };
}

// The local player's own pick, named as well as the client can.
export function ownPickDisplay(pickKey: string, chart: ChartRecord | null, roomPlayStyle: string): ChartDisplay {
  const title = nonBlank(chart?.title) ?? parseChartKey(pickKey)?.title_search_key ?? "DECIDED";
  return pickDisplay(pickKey, chart, roomPlayStyle, title);
}

export function hiddenPickDisplay(roomPlayStyle: string): ChartDisplay {
  return { title: "DECIDED", artist: "Track Hidden", playStyle: roomPlayStyle, difficultyLetter: "-", difficulty: "-", level: "?" };
}

// BPL shows both players' picks, by their display key until the stage is played.
export function bplPickDisplay(pickKey: string, chart: ChartRecord | null, roomPlayStyle: string): ChartDisplay {
  const parsed = parseChartKey(pickKey);
  const title = (parsed ? displayKey(parsed) : null) ?? nonBlank(chart?.title) ?? "DECIDED";
  return pickDisplay(pickKey, chart, roomPlayStyle, title);
}

export function systemRandomStage(roomPlayStyle: string): ChartDisplay {
  return { title: "?????", artist: "System Random", playStyle: roomPlayStyle, difficultyLetter: "-", difficulty: "-", level: "??" };
}

function withoutKey(entry: RoundDisplayEntry, title = entry.title): ChartDisplay {
  return {
    title,
    artist: entry.artist,
    playStyle: entry.playStyle,
    difficultyLetter: entry.difficultyLetter,
    difficulty: entry.difficulty,
    level: entry.level,
  };
}

function pickOf(room: Pick<RoomStateSnapshot, "picks">, playerId: string): string | null {
  return room.picks.find((pick) => pick.player_id === playerId)?.pick_chart_key ?? null;
}

// What each ARENA slot shows as its chart: round i is presented under slot i + 1.
export function arenaSlotPicks(
  room: Pick<RoomStateSnapshot, "picks" | "settings">,
  members: ReadonlyArray<SlotMember | null>,
  entries: ReadonlyMap<number, RoundDisplayEntry>,
  sources: ChartSources,
): Array<ChartDisplay | null> {
  const playStyle = room.settings.play_style;
  return members.map((member, slotIndex) => {
    const entry = entries.get(slotIndex);
    if (entry) return withoutKey(entry);
    if (!member) return null;
    const pickKey = pickOf(room, member.playerId);
    if (pickKey === null) return null;
    return member.isSelf ? ownPickDisplay(pickKey, resolveChartKey(sources, pickKey), playStyle) : hiddenPickDisplay(playStyle);
  });
}

export type BplStages = [ChartDisplay | null, ChartDisplay | null, ChartDisplay | null];

// Stage titles stay keys until the stage is played; stage 3 without a chart is the server's draw.
export function bplStages(
  room: Pick<RoomStateSnapshot, "picks" | "settings" | "current_round">,
  members: ReadonlyArray<SlotMember | null>,
  entries: ReadonlyMap<number, RoundDisplayEntry>,
  endedRoundIndices: readonly number[],
  resultRoundIndex: number | null,
  sources: ChartSources,
): BplStages {
  const playStyle = room.settings.play_style;
  const stage = (index: number): ChartDisplay | null => {
    const entry = entries.get(index);
    if (entry) {
      const revealed =
        endedRoundIndices.includes(index) || room.current_round?.round_index === index || resultRoundIndex === index;
      return withoutKey(entry, revealed ? entry.title : entry.displayKey);
    }
    if (index === 2) return systemRandomStage(playStyle);
    const member = members[index];
    const pickKey = member ? pickOf(room, member.playerId) : null;
    return pickKey === null ? null : bplPickDisplay(pickKey, resolveChartKey(sources, pickKey), playStyle);
  };
  return [stage(0), stage(1), stage(2)];
}

// Whose turn it is while picking: slot 1 until a pick is accepted, then slot 2.
export function bplTurn(room: Pick<RoomStateSnapshot, "room_state" | "picks">): 0 | 1 | 2 {
  return room.room_state === "PICKING" ? (Math.min(room.picks.length, 2) as 0 | 1 | 2) : 0;
}
