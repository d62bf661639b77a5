// The statistics screen over a long history: 5,000 stored matches with their rounds and plays.
// Measures the derivation alone, the first render, a switch of the selection, reading the stored
// history back, and one finished room recorded on top of it (rating pass and its write): each
// both as one key-value document (the former storage) and as database parts (the in-memory
// IndexedDB here; the app's own is measured by the desktop suite).
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterAll, bench, describe } from "vitest";
import { createStatsRowStorage, documentOfRows, partsOfArchive, rowChanges } from "../../persistence/battleStatsDatabase";
import { syntheticArchive } from "../../persistence/battleStatsFixtures";
import { readStoredArchive } from "../../persistence/battleStatsModel";
import { upsertMatch } from "../../persistence/battleStatsRules";
import { StatisticsScreen } from "./StatisticsScreen";
import { deriveStatistics } from "./statsModel";

const archive = syntheticArchive(5000);
const storedText = JSON.stringify(archive);
const storedBytes = new TextEncoder().encode(storedText).length;
const encoded = partsOfArchive(archive);
// The parts' texts with their keys: about what the database holds before its own overhead.
const rowBytes = [...encoded.parts].reduce((n, [key, text]) => n + new TextEncoder().encode(key + text).length, 0);

const database = createStatsRowStorage("bench", new IDBFactory());
let filled: Promise<void> | null = null;
function fillDatabase(): Promise<void> {
  filled ??= database.write(rowChanges(new Map(), encoded.parts)!);
  return filled;
}

afterAll(() => {
  console.log(
    `stored history: ${archive.matches.length} matches, ${archive.match_games.length} rounds, ` +
      `${archive.play_results.length} plays, ${archive.personal_bests.length} personal bests: ` +
      `one document ${storedBytes} bytes (${storedText.length * 2} bytes as the key-value storage's UTF-16), ` +
      `database parts ${rowBytes} bytes`,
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

  bench(
    "read the stored parts back from the database",
    async () => {
      readStoredArchive(documentOfRows(await database.read()));
    },
    { setup: fillDatabase },
  );

  bench("record one more finished match (rating pass and whole write)", () => {
    const next = upsertMatch(archive, { ...archive.matches[0]!, match_id: "room-new", ended_at: "2027-01-01T00:00:00.000Z" }, "2027-01-01T00:00:00.000Z");
    JSON.stringify(next);
  });

  // The recorder's own path: the lists the rating pass left alone keep their parts.
  bench(
    "record one more finished match (rating pass and the changed parts written)",
    async () => {
      const next = upsertMatch(archive, { ...archive.matches[0]!, match_id: "room-new", ended_at: "2027-01-01T00:00:00.000Z" }, "2027-01-01T00:00:00.000Z");
      const nextParts = partsOfArchive(next, (list) => (next[list] === archive[list] ? encoded.lists[list] : null));
      const changes = rowChanges(encoded.parts, nextParts.parts);
      if (changes !== null) await database.write(changes);
    },
    { setup: fillDatabase },
  );
});
