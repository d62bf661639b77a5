// The statistics screen over a long history: 5,000 stored matches with their rounds and plays.
// Measures the derivation alone, the first render, a switch of the selection, reading the stored
// document back, and one finished room recorded on top of it (rating pass and whole write).
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, bench, describe } from "vitest";
import { syntheticArchive } from "../../persistence/battleStatsFixtures";
import { readStoredArchive } from "../../persistence/battleStatsModel";
import { upsertMatch } from "../../persistence/battleStatsRules";
import { StatisticsScreen } from "./StatisticsScreen";
import { deriveStatistics } from "./statsModel";

const archive = syntheticArchive(5000);
const storedText = JSON.stringify(archive);
const storedBytes = new TextEncoder().encode(storedText).length;

afterAll(() => {
  console.log(
    `stored history: ${archive.matches.length} matches, ${archive.match_games.length} rounds, ` +
      `${archive.play_results.length} plays, ${archive.personal_bests.length} personal bests: ${storedBytes} bytes`,
  );
});

describe("5,000 stored matches", () => {
  bench("derive the ARENA SP view", () => {
    deriveStatistics(archive, { battleType: "ARENA", playStyle: "SP" });
  });

  bench("first render of the screen", () => {
    render(<StatisticsScreen archive={archive} onNavigateToLobby={() => {}} />);
    cleanup();
  });

  // The switch's buttons are found once: finding them by role each time would dominate the figure.
  let buttons: { arena: HTMLElement; bpl: HTMLElement } | null = null;
  let toBpl = true;
  bench(
    "switch ARENA/BPL on the shown screen",
    () => {
      fireEvent.click(toBpl ? buttons!.bpl : buttons!.arena);
      toBpl = !toBpl;
    },
    {
      setup: () => {
        if (buttons !== null) return;
        render(<StatisticsScreen archive={archive} onNavigateToLobby={() => {}} />);
        buttons = {
          arena: screen.getByRole("button", { name: "ARENA" }),
          bpl: screen.getByRole("button", { name: "BPL" }),
        };
      },
      teardown: () => {
        cleanup();
        buttons = null;
      },
    },
  );

  bench("read the stored document back", () => {
    readStoredArchive(JSON.parse(storedText));
  });

  bench("record one more finished match (rating pass and whole write)", () => {
    const next = upsertMatch(archive, { ...archive.matches[0]!, match_id: "room-new", ended_at: "2027-01-01T00:00:00.000Z" }, "2027-01-01T00:00:00.000Z");
    JSON.stringify(next);
  });
});
