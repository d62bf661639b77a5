// @vitest-environment node
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { fitSourceMeta, SOURCE_META_LIMIT_BYTES, sourceMetaBytes } from "./sourceMeta";

// The cases the server's tests run as well.
const shared = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/cases/source_meta_limit.json"), "utf8"),
) as { limit_bytes: number; cases: Array<{ what: string; fill: string; repeat: number; bytes: number; accepted: boolean }> };

describe("a result's source_meta and the server's limit", () => {
  it("has the server's limit", () => {
    expect(SOURCE_META_LIMIT_BYTES).toBe(shared.limit_bytes);
  });

  it.each(shared.cases)("measures $what as the server does, and fits it", ({ fill, repeat, bytes, accepted }) => {
    const meta = { pad: fill.repeat(repeat) };
    expect(sourceMetaBytes(meta)).toBe(bytes);
    expect(sourceMetaBytes(meta) <= SOURCE_META_LIMIT_BYTES).toBe(accepted);
    const fitted = fitSourceMeta(meta);
    if (accepted) expect(fitted).toBe(meta);
    else expect(sourceMetaBytes(fitted)).toBeLessThanOrEqual(SOURCE_META_LIMIT_BYTES);
  });

  const played = {
    source: "inf-notebook",
    timestamp: "2026-12-17 21:04:05",
    difficulty: "ANOTHER",
    title: "冥",
    title_search_key: "冥",
    score: 2890,
    misscount: 4,
  };

  it.each([
    { what: "a deep folder of Japanese names", folder: "/home/player/" + "譜面フォルダ/".repeat(400) },
    { what: "a long folder of control characters", folder: "C:\\Games\\" + "\u0001".repeat(900) + "\\" },
  ])("keeps a play from $what, with the file's name and every number", ({ folder }) => {
    const meta = { ...played, file_path: `${folder}export/recent.json` };
    expect(sourceMetaBytes(meta)).toBeGreaterThan(SOURCE_META_LIMIT_BYTES);
    const fitted = fitSourceMeta(meta);
    const bytes = sourceMetaBytes(fitted);
    expect(bytes).toBeLessThanOrEqual(SOURCE_META_LIMIT_BYTES);
    // As much of the path as fits: one more character would not.
    expect(bytes).toBeGreaterThan(SOURCE_META_LIMIT_BYTES - 6);
    expect(fitted.file_path).toMatch(/^….*export\/recent\.json$/s);
    expect({ ...fitted, file_path: undefined }).toEqual({ ...played, file_path: undefined });
  });

  it("shortens a title past the limit after the path, keeping its beginning", () => {
    const meta = { ...played, title: "長".repeat(3000), file_path: "/a/" + "b".repeat(500) + "/recent.json" };
    const fitted = fitSourceMeta(meta);
    expect(sourceMetaBytes(fitted)).toBeLessThanOrEqual(SOURCE_META_LIMIT_BYTES);
    expect(fitted.file_path).toBe("…");
    expect(fitted.title).toMatch(/^長+…$/);
    expect([fitted.score, fitted.misscount, fitted.title_search_key]).toEqual([2890, 4, "冥"]);
  });

  it("keeps only small values when a field it does not know is what is long", () => {
    const fitted = fitSourceMeta({ ...played, file_path: "/r.json", extra: "x".repeat(5000) });
    expect(fitted).toEqual({ ...played, file_path: "/r.json" });
  });
});
