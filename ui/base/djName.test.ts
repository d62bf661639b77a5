import { describe, expect, it } from "vitest";
import { displayNameError, DJ_NAME_BAD_CHARACTER, DJ_NAME_REQUIRED, DJ_NAME_TOO_LONG } from "./djName";

describe("displayNameError", () => {
  it.each([
    ["", DJ_NAME_REQUIRED],
    ["   ", DJ_NAME_REQUIRED],
    ["ABCDEFG", DJ_NAME_TOO_LONG],
    ["ＡＢＣＤＥＦＧ", DJ_NAME_TOO_LONG],
    ["  DJ-1  ", null],
    ["a.-*&!", null],
    ["?#$Zz9", null],
    ["DJ 1", DJ_NAME_BAD_CHARACTER],
    ["DJあ", DJ_NAME_BAD_CHARACTER],
    ["😀😀😀", DJ_NAME_BAD_CHARACTER],
    ["a_b", DJ_NAME_BAD_CHARACTER],
  ])("%j gives %j", (name, expected) => {
    expect(displayNameError(name)).toBe(expected);
  });
});
