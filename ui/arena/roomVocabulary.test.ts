import { describe, expect, it } from "vitest";
import { joinCodeError, normalizeJoinCode, roomDisplayName } from "./roomVocabulary";

// The texts as the player reads them.
const LENGTH_ERROR = "8 文字で入力してください";
const CHARACTER_ERROR = "A-Z / 2-9 を使用してください（I/O/0/1 を除く）";

describe("join codes", () => {
  it.each([
    ["ab cd", "ABCD"],
    ["  abcd\tefgh\n", "ABCDEFGH"],
    ["ab\u3000cd", "ABCD"], // an ideographic space typed with a Japanese input method
    ["", ""],
  ])("normalises %j to %j", (typed, normalised) => {
    expect(normalizeJoinCode(typed)).toBe(normalised);
  });

  it.each([
    ["", null],
    ["ABCD", LENGTH_ERROR],
    ["ABCDEFGHJ", LENGTH_ERROR],
    // Length is checked before the characters.
    ["IO01", LENGTH_ERROR],
    ["ABCDEFGI", CHARACTER_ERROR],
    ["ABCDEFGO", CHARACTER_ERROR],
    ["ABCDEFG0", CHARACTER_ERROR],
    ["ABCDEFG1", CHARACTER_ERROR],
    ["abcdefgh", CHARACTER_ERROR],
    ["ABCD-FGH", CHARACTER_ERROR],
    ["ABCDEFGH", null],
    ["XYZ23456", null],
    ["HJKLMN89", null],
  ])("checks %j", (code, error) => {
    expect(joinCodeError(code)).toBe(error);
  });

  it("counts characters, not UTF-16 units", () => {
    // Seven letters and one astral character: eight characters, refused for the character.
    expect(joinCodeError("ABCDEFG\u{1F600}")).toBe(CHARACTER_ERROR);
  });
});

describe("room display name", () => {
  it.each([
    [{ roomName: "  ☆12 練習  ", mode: "ARENA", playStyle: "SP" }, "☆12 練習"],
    [{ roomName: "", mode: "ARENA", playStyle: "SP" }, "ARENA SP"],
    [{ roomName: "   ", mode: "BPL", playStyle: "DP" }, "BPL (3 STAGE) DP"],
  ] as const)("of %j is %j", (room, name) => {
    expect(roomDisplayName(room)).toBe(name);
  });

  it("falls back when the server sends no name at all", () => {
    expect(roomDisplayName({ roomName: null as unknown as string, mode: "BPL", playStyle: "SP" })).toBe(
      "BPL (3 STAGE) SP",
    );
  });
});
