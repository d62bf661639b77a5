// Canned plays for the in-room debug panel (launch parameter `debugUi`): each one becomes a
// watcher event exactly as the backend would emit it after the score tool rewrote its file, so
// the play goes the client's whole way (watcher bridge, auto-submit, room message) without the
// game.
import type { ExpectedKey, RoomStateSnapshot } from "../arena/protocol";
import { BACKEND_EVENT_TYPE, isDesktopShell } from "../capture/backend";
import { getSourceWatcherState } from "../capture/commands";
import { SOURCE_WATCHER_EVENT, type ParserOutput, type SourceWatcherEvent, type SourceWatcherState } from "../capture/records";
import type { SourceType } from "../base/sourceTypes";

export interface ResultTemplate {
  id: string;
  label: string;
  tool: SourceType;
  output(round: ExpectedKey, nowMs: number): ParserOutput;
}

const FILES: Record<SourceType, string> = {
  inf_daken_counter: "debug/today_update.xml",
  "inf-notebook": "debug/export/recent.json",
};

// The tools' own time stamp forms: the counter's ISO time, the notebook's "YYYYMMDD-HHMMSS".
function timestamp(tool: SourceType, nowMs: number): string {
  const iso = new Date(nowMs).toISOString();
  if (tool === "inf_daken_counter") return iso;
  return `${iso.slice(0, 10).replaceAll("-", "")}-${iso.slice(11, 19).replaceAll(":", "")}`;
}

function play(
  id: string,
  label: string,
  tool: SourceType,
  score: number,
  misscount: number,
  titleOf: (round: ExpectedKey) => string = (round) => round.title_search_key,
): ResultTemplate {
  return {
    id,
    label,
    tool,
    output: (round, nowMs) => ({
      source: tool,
      filePath: FILES[tool],
      fileSizeBytes: 2048,
      observations: [
        {
          timestamp: timestamp(tool, nowMs),
          playStyle: round.play_style,
          difficulty: round.difficulty,
          title: titleOf(round),
          titleSearchKey: titleOf(round),
          score,
          misscount,
        },
      ],
      unresolvedCases: [],
    }),
  };
}

export const RESULT_TEMPLATES: readonly ResultTemplate[] = [
  play("daken-high-score", "Counter: EX 2950, 2 miss", "inf_daken_counter", 2950, 2),
  play("daken-low-score", "Counter: EX 1820, 48 miss", "inf_daken_counter", 1820, 48),
  play("notebook-full-combo", "Notebook: EX 3011, 0 miss", "inf-notebook", 3011, 0),
  play("notebook-many-misses", "Notebook: EX 2405, 31 miss", "inf-notebook", 2405, 31),
  // Another title than the round's: the notebook path asks the player what to do with it.
  play("notebook-other-title", "Notebook: other title (asks)", "inf-notebook", 2777, 5, (round) => `${round.title_search_key} alt`),
  {
    id: "notebook-ambiguous",
    label: "Notebook: ambiguous play (asks)",
    tool: "inf-notebook",
    output: (round, nowMs) => ({
      source: "inf-notebook",
      filePath: FILES["inf-notebook"],
      fileSizeBytes: 2048,
      observations: [],
      unresolvedCases: [
        {
          kind: "ambiguous_recent",
          timestamp: timestamp("inf-notebook", nowMs),
          playStyle: round.play_style,
          difficulty: round.difficulty,
          title: round.title_search_key,
          titleSearchKey: round.title_search_key,
          score: 2600,
          misscount: 12,
          recentCandidateCount: 2,
        },
      ],
    }),
  },
];

// The round a template is played against: the current round of a playing room.
export function playableRound(snapshot: RoomStateSnapshot | null): { roundIndex: number; expectedKey: ExpectedKey } | null {
  if (snapshot?.room_state !== "PLAYING" || !snapshot.current_round) return null;
  return { roundIndex: snapshot.current_round.round_index, expectedKey: snapshot.current_round.expected_key };
}

export function templateEvent(template: ResultTemplate, round: ExpectedKey, state: SourceWatcherState, nowMs: number): SourceWatcherEvent {
  const output = template.output(round, nowMs);
  return {
    kind: "FILE_CHANGED",
    state,
    filePath: output.filePath,
    detail: `Debug template: ${template.label}`,
    occurredAtMs: nowMs,
    parserOutput: output,
  };
}

export type EventInjector = (event: SourceWatcherEvent) => Promise<void>;

export const DESKTOP_ONLY_INJECTION = "Result templates reach the room only inside the desktop app.";

// Hands the event to the page the way the shell delivers the watcher's events, with the
// watcher's current state, so the bridge cannot tell it from a real one.
export const injectAsBackendEvent: EventInjector = async (event) => {
  if (!isDesktopShell()) throw new Error(DESKTOP_ONLY_INJECTION);
  const state = await getSourceWatcherState();
  window.dispatchEvent(
    new CustomEvent(BACKEND_EVENT_TYPE, { detail: { event: SOURCE_WATCHER_EVENT, payload: { ...event, state } } }),
  );
};
