import { describe, expect, it } from "vitest";
import { formatShortDate } from "./shortDate";

describe("formatShortDate", () => {
  it.each([
    [null, "-"],
    [undefined, "-"],
    ["", "-"],
    ["   ", "-"],
    ["not a date", "not a date"],
    // Local time: built from local components so the case holds in any time zone.
    [new Date(2026, 2, 7, 9, 5, 0).toISOString(), "03/07 09:05:00"],
    [new Date(2026, 11, 31, 23, 59, 58).toISOString(), "12/31 23:59:58"],
  ])("%j reads %j", (value, expected) => {
    expect(formatShortDate(value)).toBe(expected);
  });
});
