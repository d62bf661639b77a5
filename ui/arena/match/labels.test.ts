import { describe, expect, it } from "vitest";
import {
  artistOrFallback,
  battleModeLabel,
  difficultyLetter,
  difficultyName,
  displayKey,
  durationText,
  FALLBACK_ARTIST,
  levelLabel,
  metricLabel,
  ordinal,
  roomName,
  stageOrdinal,
} from "./labels";

describe("difficulty letters and names", () => {
  it.each([
    ["BEGINNER", "B"],
    ["NORMAL", "N"],
    ["HYPER", "H"],
    ["ANOTHER", "A"],
    ["LEGGENDARIA", "L"],
    ["EXPERT", "-"],
    [null, "-"],
  ])("%s -> %s", (difficulty, letter) => {
    expect(difficultyLetter(difficulty)).toBe(letter);
  });

  it.each([
    ["A", "ANOTHER"],
    ["L", "LEGGENDARIA"],
    ["ANOTHER", "ANOTHER"],
    ["X", "X"],
    ["-", "-"],
    ["", "-"],
    [null, "-"],
  ])("name of %s is %s", (value, name) => {
    expect(difficultyName(value)).toBe(name);
  });
});

describe("chart texts", () => {
  it("display key with and without play style", () => {
    expect(displayKey({ play_style: "SP", difficulty: "ANOTHER", title_search_key: "stargaze" })).toBe("stargaze(SPA)");
    expect(displayKey({ play_style: "DP", difficulty: "HYPER", title_search_key: "x::y" })).toBe("x::y(DPH)");
    expect(displayKey({ play_style: null, difficulty: "LEGGENDARIA", title_search_key: "zenith" })).toBe("zenith(SPL)");
  });

  it("a blank or missing artist shows the series name", () => {
    expect(FALLBACK_ARTIST).toBe("beatmania IIDX");
    expect(artistOrFallback("  ")).toBe(FALLBACK_ARTIST);
    expect(artistOrFallback(null)).toBe(FALLBACK_ARTIST);
    expect(artistOrFallback("DJ TAKA")).toBe("DJ TAKA");
  });
});

describe("room labels", () => {
  it.each([
    ["MISSCOUNT", "MISS COUNT"],
    ["SCORE", "EX SCORE"],
    ["OTHER", "EX SCORE"],
  ])("metric %s", (metric, label) => {
    expect(metricLabel(metric)).toBe(label);
  });

  it.each([
    ["LV8_10", "Lv8-10"],
    ["LV10", "Lv10"],
    ["LV11", "Lv11"],
    ["LV12", "Lv12"],
    ["ANY", "NO LIMIT"],
    ["LV9", "NO LIMIT"],
  ])("level filter %s", (filter, label) => {
    expect(levelLabel(filter)).toBe(label);
  });

  it("battle mode label", () => {
    expect(battleModeLabel({ play_style: "DP", level_filter: "LV8_10" })).toBe("DP / Lv8-10");
  });

  it.each([
    [{ room_comment: "  friday night  ", mode: "ARENA", play_style: "SP" }, "friday night"],
    [{ room_comment: "   ", mode: "ARENA", play_style: "SP" }, "ARENA SP"],
    [{ room_comment: "", mode: "BPL", play_style: "DP" }, "BPL (3 STAGE) DP"],
  ] as const)("room name %#", (settings, name) => {
    expect(roomName(settings)).toBe(name);
  });
});

describe("figures", () => {
  it.each([
    [1, "1st"],
    [2, "2nd"],
    [3, "3rd"],
    [4, "4th"],
    [11, "11th"],
    [12, "12th"],
    [13, "13th"],
    [21, "21st"],
    [22, "22nd"],
    [23, "23rd"],
    [101, "101st"],
    [111, "111th"],
    [null, "-"],
  ])("ordinal of %s is %s", (rank, text) => {
    expect(ordinal(rank)).toBe(text);
  });

  it.each([
    [1, "1st STAGE"],
    [2, "2nd STAGE"],
    [3, "3rd STAGE"],
  ])("stage %i heading", (round, text) => {
    expect(stageOrdinal(round)).toBe(text);
  });

  it.each([
    [0, "0M 00S"],
    [59, "0M 59S"],
    [61, "1M 01S"],
    [1800, "30M 00S"],
    [3599, "59M 59S"],
    [3600, "1H 00M 00S"],
    [3661, "1H 01M 01S"],
    [36125, "10H 02M 05S"],
    [null, "-"],
  ])("duration of %s s is %s", (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });
});
