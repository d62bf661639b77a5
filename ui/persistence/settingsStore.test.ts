import { beforeEach, describe, expect, it } from "vitest";
import { createDocumentStorage, scopedKey } from "./documentStorage";
import { parseLaunchConfig } from "./launchConfig";
import { SETTINGS_KEY } from "./settings";
import { SettingsStore } from "./settingsStore";

const NOW = new Date("2026-12-15T12:00:00.000Z");

function makeStore(query = "", storage = createDocumentStorage(parseLaunchConfig(query).instanceId)) {
  let n = 0;
  return new SettingsStore({
    launch: parseLaunchConfig(query),
    storage,
    now: () => NOW,
    newPlayerId: () => `uuid-${++n}`,
  });
}

beforeEach(() => {
  localStorage.clear();
});

describe("document storage", () => {
  it("scopes keys by instance", () => {
    expect(scopedKey(SETTINGS_KEY, null)).toBe("corvana.client.settings.v1");
    expect(scopedKey(SETTINGS_KEY, "My-Instance")).toBe("corvana.client.settings.v1:instance:My-Instance");
  });

  it("reads the fallback for missing or broken documents and writes JSON under the scoped key", () => {
    const storage = createDocumentStorage("A");
    expect(storage.read("doc", "fallback")).toBe("fallback");
    localStorage.setItem("doc:instance:A", "{broken");
    expect(storage.read("doc", "fallback")).toBe("fallback");
    storage.write("doc", { a: 1 });
    expect(localStorage.getItem("doc:instance:A")).toBe('{"a":1}');
    expect(storage.read("doc", null)).toEqual({ a: 1 });
    expect(localStorage.getItem("doc")).toBeNull();
  });

  it("falls back and writes nothing when storage is missing or refuses", () => {
    const missing = createDocumentStorage(null, () => null);
    expect(missing.read("doc", 7)).toBe(7);
    expect(missing.write("doc", 1)).toBe(false);
    const refusing = createDocumentStorage(null, () => {
      throw new Error("SecurityError");
    });
    expect(refusing.read("doc", 8)).toBe(8);
    expect(refusing.write("doc", 1)).toBe(false);
    expect(createDocumentStorage(null).write("doc", 1)).toBe(true);
    localStorage.clear();
    expect(localStorage.length).toBe(0);
  });
});

describe("SettingsStore", () => {
  it("loads the stored record without writing it back", () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ displayName: " DJ ", voiceVolume: 33.5 }));
    const store = makeStore();
    const { saved, draft, lastSavedAt, statusMessage } = store.getState();
    expect(saved).toBe(draft);
    expect(saved).toMatchObject({ displayName: "DJ", voiceVolume: 34, playerId: "uuid-1" });
    expect([lastSavedAt, statusMessage]).toEqual([null, null]);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual({ displayName: " DJ ", voiceVolume: 33.5 });
  });

  it("keeps a generated player id only once saved", () => {
    expect(makeStore().getState().saved.playerId).toBe("uuid-1");
    const second = makeStore();
    second.save();
    expect(makeStore().getState().saved.playerId).toBe("uuid-1");
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).playerId).toBe("uuid-1");
  });

  it("edits only the draft until save, which normalises, writes and reports", () => {
    const store = makeStore();
    const notified: string[] = [];
    store.subscribe((state) => notified.push(state.statusMessage ?? "-"));
    store.setStatusMessage("note");
    store.update("displayName", "  ACE ");
    store.updateSourceDirectory("inf-notebook", "D:\\inf-notebook\\");
    store.updateVoiceVolume(150);
    store.updateVoiceMuted(true);
    const { saved, draft } = store.getState();
    expect(saved.displayName).toBe("");
    expect(draft).toMatchObject({
      displayName: "  ACE ",
      sourceDirectories: { notebookDirectory: "D:\\inf-notebook" },
      sourcePaths: {
        notebookExportRecentJson: "D:\\inf-notebook\\export\\recent.json",
        notebookRecordsRecentJson: "D:\\inf-notebook\\records\\summary.json",
      },
      voiceVolume: 100,
      voiceMuted: true,
      voiceEnabled: false,
    });
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();

    store.save();
    const after = store.getState();
    expect(after.saved).toEqual(after.draft);
    expect(after.saved.displayName).toBe("ACE");
    expect(after.lastSavedAt).toBe(NOW.toISOString());
    expect(after.statusMessage).toBe("Saved local settings.");
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toEqual(after.saved);
    expect(notified).toEqual(["note", "-", "-", "-", "-", "Saved local settings."]);
  });

  it("recomputes voiceEnabled on update and restores the draft from saved", () => {
    const store = makeStore();
    store.update("voiceVolume", 0);
    expect(store.getState().draft.voiceEnabled).toBe(false);
    store.update("voiceVolume", 10);
    expect(store.getState().draft.voiceEnabled).toBe(true);
    store.restoreDraftFromSaved();
    expect(store.getState().draft).toBe(store.getState().saved);
  });

  it("replaceAll normalises, persists only when asked, and sets the status", () => {
    const store = makeStore();
    store.replaceAll({ displayName: "MOCK", voiceVolume: -3 }, { statusMessage: "scenario" });
    expect(store.getState()).toMatchObject({
      saved: { displayName: "MOCK", voiceVolume: 0 },
      lastSavedAt: null,
      statusMessage: "scenario",
    });
    expect(localStorage.getItem(SETTINGS_KEY)).toBeNull();
    store.replaceAll({ displayName: "KEEP" }, { persist: true });
    expect(store.getState()).toMatchObject({ lastSavedAt: NOW.toISOString(), statusMessage: null });
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).displayName).toBe("KEEP");
  });

  it("saves the player's server, and keeps it while a run's `api` parameter stands in front of it", () => {
    const own = makeStore();
    own.update("apiBaseUrl", " https://friend.example/arena/ ");
    own.save();
    expect(own.fixedApiBaseUrl()).toBeNull();
    expect(own.getState().saved.apiBaseUrl).toBe("https://friend.example/arena");
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).apiBaseUrl).toBe("https://friend.example/arena");

    const launched = makeStore("?api=http%3A%2F%2F127.0.0.1%3A9000%2F");
    expect(launched.fixedApiBaseUrl()).toBe("http://127.0.0.1:9000");
    expect(launched.getState().saved.apiBaseUrl).toBe("http://127.0.0.1:9000");
    launched.update("displayName", "ACE");
    launched.save();
    expect(launched.getState().saved.apiBaseUrl).toBe("http://127.0.0.1:9000");
    const stored = JSON.parse(localStorage.getItem(SETTINGS_KEY)!);
    expect([stored.displayName, stored.apiBaseUrl]).toEqual(["ACE", "https://friend.example/arena"]);

    expect(makeStore().getState().saved).toMatchObject({ displayName: "ACE", apiBaseUrl: "https://friend.example/arena" });
  });

  it("keeps separate records per instance", () => {
    makeStore("?instance=My%20Instance!").replaceAll({ displayName: "ONE" }, { persist: true });
    expect(localStorage.getItem("corvana.client.settings.v1:instance:My-Instance")).not.toBeNull();
    expect(makeStore().getState().saved.displayName).toBe("");
    expect(makeStore("?instance=My-Instance").getState().saved.displayName).toBe("ONE");
  });

  it("still works in memory without storage", () => {
    const store = makeStore("", createDocumentStorage(null, () => null));
    store.update("displayName", "DJ");
    store.save();
    expect(store.getState().saved.displayName).toBe("DJ");
  });
});
