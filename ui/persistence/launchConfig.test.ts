import { describe, expect, it } from "vitest";
import { parseLaunchConfig } from "./launchConfig";

describe("parseLaunchConfig", () => {
  it("gives the defaults for an empty query", () => {
    expect(parseLaunchConfig("")).toEqual({
      instanceId: null,
      debugUiEnabled: false,
      diagnosticsEnabled: false,
      scenarioId: null,
      autoCapture: false,
      captureDelayMs: 500,
      updateTarget: "windows-x86_64",
      updateTimeoutMs: 10000,
      defaultApiBaseUrl: null,
      defaultPlayerId: null,
      defaultDisplayName: null,
      defaultSource: null,
      defaultDakenPath: null,
      defaultNotebookPath: null,
      defaultRecordsPath: null,
    });
  });

  it.each([
    ["My Instance!", "My-Instance"],
    ["  a__b--c  ", "a__b-c"],
    ["日本語x", "x"],
    ["default", null],
    ["!!!", null],
    ["   ", null],
  ])("instance %j gives %j", (value, expected) => {
    expect(parseLaunchConfig(`?instance=${encodeURIComponent(value)}`).instanceId).toBe(expected);
  });

  it.each([
    ["1", true],
    ["TRUE", true],
    [" yes ", true],
    ["On", true],
    ["0", false],
    ["no", false],
    ["", false],
  ])("switch value %j is %s", (value, expected) => {
    const v = encodeURIComponent(value);
    const config = parseLaunchConfig(`?debugUi=${v}&capture=${v}&diagnostics=${v}`);
    expect([config.debugUiEnabled, config.autoCapture, config.diagnosticsEnabled]).toEqual([expected, expected, expected]);
  });

  it.each([
    ["captureDelayMs=abc", 500],
    ["captureDelayMs=%20250%20", 250],
    ["captureDelayMs=Infinity", 500],
    ["captureDelayMs=", 500],
  ])("%s gives a capture delay of %d", (query, expected) => {
    expect(parseLaunchConfig(`?${query}`).captureDelayMs).toBe(expected);
  });

  it("reads texts trimmed and treats blank ones as absent", () => {
    const config = parseLaunchConfig(
      "?updateTarget=%20%20&updateTimeoutMs=2500&scenario=%20lobby%20&playerId=%20p-1%20&name=DJ&dakenPath=C:%5Cx&source=inf-notebook",
    );
    expect(config.updateTarget).toBe("windows-x86_64");
    expect(config.updateTimeoutMs).toBe(2500);
    expect(config.scenarioId).toBe("lobby");
    expect(config.defaultPlayerId).toBe("p-1");
    expect(config.defaultDisplayName).toBe("DJ");
    expect(config.defaultDakenPath).toBe("C:\\x");
    expect(config.defaultSource).toBe("inf-notebook");
  });

  it("accepts only the two source ids", () => {
    expect(parseLaunchConfig("?source=INF-NOTEBOOK").defaultSource).toBeNull();
  });

  it("lets `api` supply the server only while the built-in URL is empty", () => {
    expect(parseLaunchConfig("?api=http://localhost:9000/").defaultApiBaseUrl).toBe("http://localhost:9000/");
    expect(parseLaunchConfig("?api=http://localhost:9000", "https://arena.example").defaultApiBaseUrl).toBe(
      "https://arena.example",
    );
  });
});
