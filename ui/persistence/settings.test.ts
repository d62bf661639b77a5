import { describe, expect, it } from "vitest";
import { parseLaunchConfig } from "./launchConfig";
import {
  API_URL_EXTRA_PARTS,
  API_URL_INVALID,
  API_URL_REQUIRED,
  API_URL_SCHEME,
  apiBaseUrlError,
  isSettingsComplete,
  isSoundOn,
  normalizeSettings,
  normalizeVolume,
  soundGain,
} from "./settings";

const plain = parseLaunchConfig("");
const fixedId = () => "generated-id";

describe("normalizeSettings", () => {
  it("builds the default record from nothing stored", () => {
    expect(normalizeSettings(null, plain, fixedId)).toEqual({
      apiBaseUrl: "http://127.0.0.1:8787",
      playerId: "generated-id",
      displayName: "",
      source: "inf_daken_counter",
      sourceDirectories: { dakenDirectory: "", notebookDirectory: "" },
      sourcePaths: { dakenTodayUpdateXml: "", notebookExportRecentJson: "", notebookRecordsRecentJson: "" },
      voiceVolume: 80,
      voiceMuted: false,
      voiceEnabled: true,
    });
  });

  it("takes its defaults from the launch parameters", () => {
    const launch = parseLaunchConfig(
      "?playerId=%20abc%20&name=%20DJ%20&source=inf-notebook&dakenPath=C:%5Cd%5Ctoday_update.xml&recordsPath=/nb/records/summary.json&api=http://h:1//",
    );
    const record = normalizeSettings(null, launch, fixedId);
    expect(record).toMatchObject({
      apiBaseUrl: "http://h:1",
      playerId: "abc",
      displayName: "DJ",
      source: "inf-notebook",
      sourceDirectories: { dakenDirectory: "C:\\d", notebookDirectory: "/nb" },
      sourcePaths: {
        dakenTodayUpdateXml: "C:\\d\\today_update.xml",
        notebookExportRecentJson: "/nb/export/recent.json",
        notebookRecordsRecentJson: "/nb/records/summary.json",
      },
    });
  });

  it.each([
    [
      "only paths",
      { sourcePaths: { dakenTodayUpdateXml: "C:\\Games\\data\\today_update.xml" } },
      { dakenDirectory: "C:\\Games\\data", notebookDirectory: "" },
    ],
    [
      "a daken path that is a folder",
      { sourcePaths: { dakenTodayUpdateXml: "C:\\Games\\data" } },
      { dakenDirectory: "C:\\Games\\data", notebookDirectory: "" },
    ],
    [
      "a notebook path to another file",
      { sourcePaths: { notebookExportRecentJson: "C:\\nb\\other.json" } },
      { dakenDirectory: "", notebookDirectory: "C:\\nb" },
    ],
    [
      "directories and paths",
      {
        sourceDirectories: { dakenDirectory: "E:\\daken\\", notebookDirectory: "/nb/" },
        sourcePaths: { dakenTodayUpdateXml: "C:\\old\\today_update.xml", notebookExportRecentJson: "/old/export/recent.json" },
      },
      { dakenDirectory: "E:\\daken", notebookDirectory: "/nb" },
    ],
    [
      "one directory and the other path",
      { sourceDirectories: { dakenDirectory: "E:\\daken" }, sourcePaths: { notebookRecordsRecentJson: "/nb/records/summary.json" } },
      { dakenDirectory: "E:\\daken", notebookDirectory: "/nb" },
    ],
  ])("stored %s: directories are found and paths derived from them", (_name, stored, directories) => {
    const record = normalizeSettings(stored, plain, fixedId);
    expect(record.sourceDirectories).toEqual(directories);
    expect(record.sourcePaths.dakenTodayUpdateXml).toBe(
      directories.dakenDirectory === "" ? "" : `${directories.dakenDirectory}\\today_update.xml`,
    );
  });

  it("keeps stored members trimmed and replaces what is unusable", () => {
    const record = normalizeSettings(
      { apiBaseUrl: "  https://arena.test/x/// ", playerId: "  p-9 ", displayName: "  ", source: "other", voiceVolume: "loud" },
      plain,
      fixedId,
    );
    expect(record).toMatchObject({
      apiBaseUrl: "https://arena.test/x",
      playerId: "p-9",
      displayName: "",
      source: "inf_daken_counter",
      voiceVolume: 80,
    });
  });

  it("gives a new player id to a record without one, and to a blank one", () => {
    let n = 0;
    const next = () => `id-${++n}`;
    expect(normalizeSettings({}, plain, next).playerId).toBe("id-1");
    expect(normalizeSettings({ playerId: "   " }, plain, next).playerId).toBe("id-2");
  });

  it.each<[string, string, unknown, string]>([
    ["nothing stored and no `api`", "", undefined, "http://127.0.0.1:8787"],
    ["a blank stored server", "", "   ", "http://127.0.0.1:8787"],
    ["a stored server", "", "  https://friend.example:8443/arena// ", "https://friend.example:8443/arena"],
    ["a stored server of the wrong JSON type", "", 42, "http://127.0.0.1:8787"],
    ["`api` over a stored server", "?api=http%3A%2F%2F10.0.0.5%3A8787%2F", "https://friend.example", "http://10.0.0.5:8787"],
    ["`api` with nothing stored", "?api=http%3A%2F%2F10.0.0.5%3A8787", undefined, "http://10.0.0.5:8787"],
    ["a blank `api`", "?api=%20", "https://friend.example", "https://friend.example"],
  ])("the server with %s", (_name, query, stored, expected) => {
    const record = stored === undefined ? {} : { apiBaseUrl: stored };
    expect(normalizeSettings(record, parseLaunchConfig(query), fixedId).apiBaseUrl).toBe(expected);
  });

  it("replaces a stored server URL when the build names one", () => {
    const launch = parseLaunchConfig("", "https://arena.example/");
    expect(normalizeSettings({ apiBaseUrl: "http://mine:1" }, launch, fixedId).apiBaseUrl).toBe("https://arena.example");
  });

  it.each([
    [{ voiceEnabled: false }, { voiceMuted: true, voiceEnabled: false, voiceVolume: 80 }],
    [{ voiceEnabled: false, voiceMuted: false }, { voiceMuted: false, voiceEnabled: true, voiceVolume: 80 }],
    [{ voiceVolume: 0 }, { voiceMuted: false, voiceEnabled: false, voiceVolume: 0 }],
    [{ voiceVolume: 150, voiceMuted: true }, { voiceMuted: true, voiceEnabled: false, voiceVolume: 100 }],
  ])("voice members of %j", (stored, expected) => {
    expect(normalizeSettings(stored, plain, fixedId)).toMatchObject(expected);
  });

  it.each(["[1,2]", "42", "not json"])("treats a stored %s like nothing stored", (text) => {
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
    expect(normalizeSettings(value, plain, fixedId)).toEqual(normalizeSettings(null, plain, fixedId));
  });
});

describe("normalizeVolume", () => {
  it.each([
    [150, 100],
    [-3, 0],
    [33.5, 34],
    [33.49, 33],
    [Number.NaN, 80],
    ["50", 80],
    [undefined, 80],
    [Infinity, 100],
  ])("%s becomes %d", (value, expected) => {
    expect(normalizeVolume(value)).toBe(expected);
  });
});

describe("derived values", () => {
  const base = normalizeSettings({ displayName: "DJ" }, plain, fixedId);
  it.each([
    ["no directory", base, false],
    ["daken directory, daken source", { ...base, sourceDirectories: { dakenDirectory: "C:\\d", notebookDirectory: "" } }, true],
    [
      "daken directory, notebook source",
      { ...base, source: "inf-notebook" as const, sourceDirectories: { dakenDirectory: "C:\\d", notebookDirectory: " " } },
      false,
    ],
    ["blank name", { ...base, displayName: " ", sourceDirectories: { dakenDirectory: "C:\\d", notebookDirectory: "" } }, false],
  ])("complete with %s: %s", (_name, record, expected) => {
    expect(isSettingsComplete(record)).toBe(expected);
  });

  it.each([
    [{ voiceVolume: 50, voiceMuted: false, voiceEnabled: true }, true, 0.5],
    [{ voiceVolume: 50, voiceMuted: true, voiceEnabled: false }, false, 0],
    [{ voiceVolume: 0, voiceMuted: false, voiceEnabled: false }, false, 0],
  ])("sound of %j: on %s, gain %d", (voice, on, gain) => {
    const record = { ...base, ...voice };
    expect([isSoundOn(record), soundGain(record)]).toEqual([on, gain]);
  });
});

describe("apiBaseUrlError", () => {
  it.each([
    ["http://127.0.0.1:8787", null],
    ["  https://arena.example.com/  ", null],
    ["HTTPS://Arena.Example.com:8443/base/path", null],
    ["http://[::1]:8787", null],
    ["", API_URL_REQUIRED],
    ["   ", API_URL_REQUIRED],
    ["arena.example.com", API_URL_SCHEME],
    ["ws://arena.example.com", API_URL_SCHEME],
    ["ftp://arena.example.com", API_URL_SCHEME],
    ["javascript:alert(1)", API_URL_SCHEME],
    ["http://", API_URL_INVALID],
    ["http://exa mple.com", API_URL_INVALID],
    ["http://arena.example.com:99999", API_URL_INVALID],
    ["https://user:secret@arena.example.com", API_URL_EXTRA_PARTS],
    ["https://arena.example.com/?room=1", API_URL_EXTRA_PARTS],
    ["https://arena.example.com/#top", API_URL_EXTRA_PARTS],
    ["https://arena.example.com?", API_URL_EXTRA_PARTS],
  ])("%j gives %j", (text, expected) => {
    expect(apiBaseUrlError(text)).toBe(expected);
  });
});
