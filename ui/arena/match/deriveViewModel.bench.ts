// @vitest-environment node
// Cost of one clock tick of the room view: deriving the whole model of a 4-player ARENA room in
// PLAYING (round 4 of 4, three rounds finished and confirmed, every chart looked up, a full log).
import { bench, describe } from "vitest";
import type { ChartRecord, RoomStateSnapshot, RoundConfirmation } from "../protocol";
import { confirmation, playingSnapshot } from "../testSnapshots";
import { expectedLookupKey } from "./chartResolution";
import { deriveRoomViewModel } from "./deriveViewModel";
import { chart } from "./testCharts";
import { viewInputs } from "./testInputs";
import type { ArenaLogEntry } from "./viewModel";

const T0 = Date.parse("2026-12-15T10:05:00.000Z");

function arenaInputs(snapshot: RoomStateSnapshot, nowMs: number) {
  const ids = snapshot.players.map((member) => member.player_id);
  const roundConfirmations: Record<number, RoundConfirmation[]> = {};
  for (let round = 0; round < 3; round++) roundConfirmations[round] = ids.map((id, i) => confirmation(round, id, 1500 + i * 10));
  const expectedCharts = new Map<string, ChartRecord | null>(
    snapshot.frozen_rounds.map((round) => [
      expectedLookupKey(round.expected_key),
      chart(`Song ${round.round_index} (full title)`, { title_search_key: round.expected_key.title_search_key }),
    ]),
  );
  const pickCharts = new Map<string, ChartRecord | null>(
    snapshot.picks.map((pick) => [pick.pick_chart_key, chart(pick.pick_chart_key, { chart_key: pick.pick_chart_key })]),
  );
  const systemLog: ArenaLogEntry[] = Array.from({ length: 12 }, (_, i) => ({ id: `arena-log-${i + 1}`, text: `System: line ${i}`, tone: "default" }));
  return viewInputs(snapshot, nowMs, {
    session: { roundConfirmations, endedRoundIndices: [0, 1, 2] },
    expectedCharts,
    pickCharts,
    systemLog,
  });
}

const playing = playingSnapshot(4, 4);
const inPlay = arenaInputs(playing, T0 + 120_000);
const frame = JSON.stringify(playing);

describe("room view model, 4-player ARENA room in PLAYING", () => {
  let tick = 0;
  bench("deriveRoomViewModel per clock tick", () => {
    // A new now each call, as the clock gives it.
    inPlay.nowMs = T0 + 120_000 + (tick++ % 60) * 1000;
    deriveRoomViewModel(inPlay);
  });

  bench("floor: JSON.parse of the same room snapshot", () => {
    JSON.parse(frame);
  });
});
