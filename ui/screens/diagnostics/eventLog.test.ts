import { describe, expect, it } from "vitest";
import { toLogEntry } from "./eventLog";

describe("toLogEntry", () => {
  it("takes kind, detail, path, time and the observation count from a watcher event", () => {
    expect(
      toLogEntry(7, {
        kind: "FILE_CHANGED",
        detail: "Parsed.",
        filePath: "/d/today_update.xml",
        occurredAtMs: 5,
        parserOutput: {
          source: "inf_daken_counter",
          filePath: "/d/today_update.xml",
          fileSizeBytes: 10,
          observations: [
            { timestamp: "t", playStyle: "SP", difficulty: "A", title: "x", titleSearchKey: "x", score: 1, misscount: 0 },
          ],
          unresolvedCases: [],
        },
      }),
    ).toEqual({ id: 7, kind: "FILE_CHANGED", detail: "Parsed.", filePath: "/d/today_update.xml", occurredAtMs: 5, observationCount: 1 });
  });

  // Payloads cross the bridge untyped; a malformed one still yields a readable entry.
  it.each([
    ["null", null],
    ["an empty object", {}],
    ["wrong member types", { kind: 3, detail: null, filePath: 4, occurredAtMs: "now", parserOutput: { observations: "x" } }],
  ])("shows %s as an UNKNOWN entry without crashing", (_name, payload) => {
    expect(toLogEntry(1, payload as never)).toEqual({
      id: 1,
      kind: "UNKNOWN",
      detail: "",
      filePath: null,
      occurredAtMs: null,
      observationCount: null,
    });
  });
});
