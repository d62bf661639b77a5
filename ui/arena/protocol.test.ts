import { describe, expect, it } from "vitest";
import { chartKeyText, parseChartKey } from "./protocol";

describe("parseChartKey", () => {
  it.each([
    ["SP::ANOTHER::abc", { play_style: "SP", difficulty: "ANOTHER", title_search_key: "abc" }],
    ["DP::LEGGENDARIA::a::b::", { play_style: "DP", difficulty: "LEGGENDARIA", title_search_key: "a::b::" }],
    ["SP::BEGINNER::  spaced  ", { play_style: "SP", difficulty: "BEGINNER", title_search_key: "spaced" }],
  ])("reads %j", (key, expected) => {
    expect(parseChartKey(key)).toEqual(expected);
  });

  it.each(["", "SP", "SP::ANOTHER", "SP::ANOTHER::", "SP::ANOTHER::   ", "XP::ANOTHER::x", "SP::EXTRA::x", "sp::ANOTHER::x", " SP::ANOTHER::x"])(
    "treats %j as unreadable",
    (key) => {
      expect(parseChartKey(key)).toBeNull();
    },
  );

  it("writes the key of an identity back in the same form", () => {
    const key = { play_style: "DP", difficulty: "HYPER", title_search_key: "x::y" } as const;
    expect(parseChartKey(chartKeyText(key))).toEqual(key);
  });
});
