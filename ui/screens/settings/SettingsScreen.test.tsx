import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BackendError } from "../../capture/backend";
import type { ValidateSourceDirectoryRequest, ValidateSourceDirectoryResult } from "../../capture/records";
import { createDocumentStorage } from "../../persistence/documentStorage";
import { parseLaunchConfig } from "../../persistence/launchConfig";
import {
  API_URL_EXTRA_PARTS,
  API_URL_REQUIRED,
  API_URL_SCHEME,
  DJ_NAME_BAD_CHARACTER,
  DJ_NAME_REQUIRED,
  DJ_NAME_TOO_LONG,
  SETTINGS_KEY,
  type SettingsRecord,
} from "../../persistence/settings";
import { SettingsStore } from "../../persistence/settingsStore";
import { SERVER_FIXED_HINT, SERVER_HINT } from "./settingsTexts";
import { SettingsScreen, type SettingsScreenProps } from "./SettingsScreen";

// The settings store is the real one over jsdom's localStorage. The backend commands and the
// watcher bridge live in the native window, so they are stand-ins that record their calls.

const NOW = new Date("2026-12-15T12:00:00.000Z");

interface SetupOptions {
  stored?: Record<string, unknown>;
  query?: string;
  roomJoined?: boolean;
  validate?: (request: ValidateSourceDirectoryRequest) => Promise<ValidateSourceDirectoryResult>;
  pick?: () => Promise<string | null>;
  start?: (settings: SettingsRecord, options?: { force?: boolean }) => Promise<void>;
  playPreview?: SettingsScreenProps["playPreview"];
}

function setup(options: SetupOptions = {}) {
  if (options.stored) localStorage.setItem(SETTINGS_KEY, JSON.stringify(options.stored));
  const launch = parseLaunchConfig(options.query ?? "");
  const store = new SettingsStore({
    launch,
    storage: createDocumentStorage(launch.instanceId),
    now: () => NOW,
    newPlayerId: () => "player-1",
  });
  const commands = {
    pickDirectory: vi.fn(options.pick ?? (async () => null)),
    validateSourceDirectory: vi.fn(options.validate ?? (async () => ({ missingPaths: [] }))),
    getPlayerKey: vi.fn(async () => "public-key"),
    exportPlayerKey: vi.fn(async (directory: string) => `${directory}/corvana-dadir-player-key.txt`),
    importPlayerKey: vi.fn(async () => "public-key"),
  };
  const watcher = { start: vi.fn(options.start ?? (async () => {})) };
  const apiClient = { sendFeedback: vi.fn(async () => ({})) };
  const onNavigateToLobby = vi.fn();
  const playPreview = vi.fn(options.playPreview ?? (async () => undefined));
  const view = render(
    <SettingsScreen
      settingsStore={store}
      roomJoined={options.roomJoined ?? false}
      onNavigateToLobby={onNavigateToLobby}
      watcher={watcher}
      commands={commands}
      apiClient={apiClient}
      playPreview={playPreview}
    />,
  );
  return { store, commands, watcher, onNavigateToLobby, playPreview, view };
}

const notebookPlayer = {
  displayName: "DJ",
  source: "inf-notebook",
  sourceDirectories: { dakenDirectory: "", notebookDirectory: "C:\\nb" },
};

const field = (testId: string) => screen.getByTestId(testId) as HTMLInputElement;
const type = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });
const save = () => act(async () => fireEvent.click(screen.getByTestId("settings-save")));
const storedRecord = () => JSON.parse(localStorage.getItem(SETTINGS_KEY) ?? "null") as SettingsRecord | null;

afterEach(() => {
  localStorage.clear();
});

describe("opening and leaving", () => {
  it("starts from the saved settings with no status and no errors, and drops the last unsaved draft", () => {
    const first = setup({ stored: notebookPlayer });
    first.store.update("displayName", "OTHER");
    first.store.setStatusMessage("Failed to open the directory picker.");
    first.view.unmount();

    const { store } = setup();
    expect(field("settings-display-name").value).toBe("DJ");
    expect(store.getState().draft).toBe(store.getState().saved);
    expect(screen.getByTestId("settings-status").textContent).toBe("Ready to save local settings.");
    expect(screen.queryByTestId("settings-name-error")).toBeNull();
    expect(screen.queryByTestId("settings-directory-error")).toBeNull();
  });

  it("goes back to the lobby with the back button", () => {
    const { onNavigateToLobby } = setup({ stored: notebookPlayer });
    fireEvent.click(screen.getByRole("button", { name: "ロビーに戻る" }));
    expect(onNavigateToLobby).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("System Settings");
  });
});

describe("DJ NAME", () => {
  it.each([
    { case: "seven typed characters are not taken", stored: "DJ", typed: "ABCDEFG", shown: "DJ", live: null, onSave: null },
    { case: "a stored seven-character name", stored: "ABCDEFG", typed: null, shown: "ABCDEFG", live: null, onSave: DJ_NAME_TOO_LONG },
    { case: "six full-width characters", stored: "DJ", typed: "ＡＢＣＤＥＦ", shown: "ＡＢＣＤＥＦ", live: DJ_NAME_BAD_CHARACTER, onSave: DJ_NAME_BAD_CHARACTER },
    { case: "a space inside", stored: "DJ", typed: "D J", shown: "D J", live: DJ_NAME_BAD_CHARACTER, onSave: DJ_NAME_BAD_CHARACTER },
    { case: "blanks only", stored: "DJ", typed: "   ", shown: "   ", live: DJ_NAME_REQUIRED, onSave: DJ_NAME_REQUIRED },
    { case: "six allowed characters", stored: "DJ", typed: "A.-*&!", shown: "A.-*&!", live: null, onSave: null },
    { case: "a valid name with blanks around", stored: "", typed: " DJ-1 ", shown: " DJ-1 ", live: null, onSave: null },
  ])("$case", async ({ stored, typed, shown, live, onSave }) => {
    const { store, commands, watcher } = setup({ stored: { ...notebookPlayer, displayName: stored } });
    if (typed !== null) type("settings-display-name", typed);

    expect(field("settings-display-name").value).toBe(shown);
    expect(screen.queryByTestId("settings-name-error")?.textContent ?? null).toBe(live);

    await save();
    expect(screen.queryByTestId("settings-name-error")?.textContent ?? null).toBe(onSave);
    if (onSave === null) {
      expect(storedRecord()?.displayName).toBe(shown.trim());
      expect(watcher.start).toHaveBeenCalledTimes(1);
    } else {
      expect(commands.validateSourceDirectory).not.toHaveBeenCalled();
      expect(storedRecord()?.displayName).toBe(stored);
      expect(store.getState().lastSavedAt).toBeNull();
      expect(watcher.start).not.toHaveBeenCalled();
    }
  });

  it("shows the rule's message while typing and clears it once the name is valid", () => {
    setup({ stored: notebookPlayer });
    type("settings-display-name", "");
    expect(screen.getByTestId("settings-name-error").textContent).toBe(DJ_NAME_REQUIRED);
    type("settings-display-name", "DJ?");
    expect(screen.queryByTestId("settings-name-error")).toBeNull();
  });
});

describe("saving", () => {
  it("checks the folder, saves, and restarts the watcher with the saved settings", async () => {
    const { store, commands, watcher } = setup({ stored: notebookPlayer });
    type("settings-directory", "D:\\games\\inf-notebook\\");
    await save();

    expect(commands.validateSourceDirectory).toHaveBeenCalledWith({
      source: "inf-notebook",
      directoryPath: "D:\\games\\inf-notebook",
    });
    const saved = store.getState().saved;
    expect(saved.sourcePaths).toEqual({
      dakenTodayUpdateXml: "",
      notebookExportRecentJson: "D:\\games\\inf-notebook\\export\\recent.json",
      notebookRecordsRecentJson: "D:\\games\\inf-notebook\\records\\summary.json",
    });
    expect(storedRecord()).toEqual(saved);
    expect(store.getState().lastSavedAt).toBe(NOW.toISOString());
    expect(watcher.start).toHaveBeenCalledWith(saved, { force: false });
    expect(screen.getByTestId("settings-status").textContent).toBe("Saved local settings.");
    expect(screen.queryByTestId("settings-directory-error")).toBeNull();
  });

  it("asks for a folder first and does not call the backend when the directory is blank", async () => {
    const { commands, watcher } = setup({ stored: { ...notebookPlayer, sourceDirectories: {} } });
    await save();
    expect(screen.getByTestId("settings-directory-error").textContent).toBe("先に監視元フォルダを指定してください。");
    expect(commands.validateSourceDirectory).not.toHaveBeenCalled();
    expect(watcher.start).not.toHaveBeenCalled();
    expect(storedRecord()?.sourceDirectories).toEqual({});
  });

  it("names the missing files and saves nothing", async () => {
    const { store, watcher } = setup({
      stored: notebookPlayer,
      validate: async () => ({ missingPaths: ["C:\\nb\\export\\recent.json", "C:\\nb\\records\\summary.json"] }),
    });
    type("settings-display-name", "NEW");
    await save();

    expect(screen.getByTestId("settings-directory-error").textContent).toBe(
      "必須ファイルが見つかりません: C:\\nb\\export\\recent.json / C:\\nb\\records\\summary.json",
    );
    expect(store.getState().saved.displayName).toBe("DJ");
    expect(storedRecord()?.displayName).toBe("DJ");
    expect(store.getState().lastSavedAt).toBeNull();
    expect(watcher.start).not.toHaveBeenCalled();
    expect(screen.getByTestId("settings-status").textContent).toBe("Ready to save local settings.");
  });

  it.each([
    { case: "a validation failure with a text", failAt: "validate", reason: new BackendError("Folder check refused."), shown: "Folder check refused.", saved: false },
    { case: "a validation failure without a text", failAt: "validate", reason: new Error(""), shown: "監視元フォルダの検証に失敗しました。", saved: false },
    { case: "a rejection with nothing in it", failAt: "validate", reason: undefined, shown: "監視元フォルダの検証に失敗しました。", saved: false },
    { case: "a watcher start failure", failAt: "start", reason: "Parent folder is missing.", shown: "Parent folder is missing.", saved: true },
  ])("shows $case under the folder field", async ({ failAt, reason, shown, saved }) => {
    const fail = async () => Promise.reject(reason);
    const { store, watcher } = setup({
      stored: notebookPlayer,
      ...(failAt === "validate" ? { validate: fail } : { start: fail }),
    });
    type("settings-display-name", "NEW");
    await save();

    expect(screen.getByTestId("settings-directory-error").textContent).toBe(shown);
    // A failing watcher does not undo the save.
    expect(storedRecord()?.displayName ?? null).toBe(saved ? "NEW" : "DJ");
    expect(store.getState().lastSavedAt).toBe(saved ? NOW.toISOString() : null);
    expect(watcher.start).toHaveBeenCalledTimes(saved ? 1 : 0);
  });

  it("clears an old status message when saving starts", async () => {
    const { store } = setup({ stored: { ...notebookPlayer, displayName: "" } });
    act(() => store.setStatusMessage("Failed to open the directory picker."));
    await save();
    expect(screen.getByTestId("settings-status").textContent).toBe("Ready to save local settings.");
  });

  it("takes one save at a time and holds the checked fields still while the folder is checked", async () => {
    let answer: (result: ValidateSourceDirectoryResult) => void = () => {};
    const { commands, watcher } = setup({
      stored: notebookPlayer,
      validate: () => new Promise((resolve) => (answer = resolve)),
    });
    const held = ["settings-save", "settings-display-name", "settings-directory", "settings-browse", "settings-source-card-inf-notebook"];
    const disabled = () => held.map((testId) => (screen.getByTestId(testId) as HTMLInputElement).disabled);
    await save();
    expect(disabled()).toEqual([true, true, true, true, true]);
    expect(screen.getByTestId("settings-source-badge").textContent).toBe("Ready");
    await save();
    expect(commands.validateSourceDirectory).toHaveBeenCalledTimes(1);

    await act(async () => answer({ missingPaths: [] }));
    expect(disabled()).toEqual([false, false, false, false, false]);
    expect(watcher.start).toHaveBeenCalledTimes(1);
  });
});

describe("arena server", () => {
  it("shows the saved server and checks every edit at once, in red under the field", () => {
    setup({ stored: { ...notebookPlayer, apiBaseUrl: "https://friend.example" } });
    expect(field("settings-server").value).toBe("https://friend.example");
    expect(field("settings-server").disabled).toBe(false);
    expect(screen.getByTestId("settings-server-hint").textContent).toBe(SERVER_HINT);

    type("settings-server", "friend.example");
    const error = screen.getByTestId("settings-server-error");
    expect(error.textContent).toBe(API_URL_SCHEME);
    expect(error.className).toContain("text-error");
    expect(field("settings-server").getAttribute("aria-invalid")).toBe("true");
    type("settings-server", "https://friend.example:8443/arena");
    expect(screen.queryByTestId("settings-server-error")).toBeNull();
  });

  it.each([
    ["", API_URL_REQUIRED],
    ["ws://friend.example", API_URL_SCHEME],
    ["https://me:pw@friend.example", API_URL_EXTRA_PARTS],
  ])("refuses to save %j and stores nothing", async (text, message) => {
    const { store, commands, watcher } = setup({ stored: notebookPlayer });
    type("settings-server", text);
    await save();

    expect(screen.getByTestId("settings-server-error").textContent).toBe(message);
    expect(commands.validateSourceDirectory).not.toHaveBeenCalled();
    expect(watcher.start).not.toHaveBeenCalled();
    expect(store.getState().saved.apiBaseUrl).toBe("http://127.0.0.1:8787");
    expect(storedRecord()?.apiBaseUrl).toBeUndefined();
  });

  it("saves a valid server tidied, for the lobby and the rooms to use", async () => {
    const { store, watcher } = setup({ stored: notebookPlayer });
    type("settings-server", "  https://friend.example/arena/  ");
    await save();

    expect(store.getState().saved.apiBaseUrl).toBe("https://friend.example/arena");
    expect(storedRecord()?.apiBaseUrl).toBe("https://friend.example/arena");
    expect(field("settings-server").value).toBe("https://friend.example/arena");
    expect(watcher.start).toHaveBeenCalledTimes(1);
  });

  it("shows the server of the `api` launch parameter, not editable, and keeps the player's own on save", async () => {
    const { store } = setup({
      stored: { ...notebookPlayer, apiBaseUrl: "https://friend.example" },
      query: "?api=http%3A%2F%2F127.0.0.1%3A9100",
    });
    expect(field("settings-server").value).toBe("http://127.0.0.1:9100");
    expect(field("settings-server").disabled).toBe(true);
    expect(screen.getByTestId("settings-server-hint").textContent).toBe(SERVER_FIXED_HINT);

    type("settings-display-name", "NEW");
    await save();
    expect(screen.queryByTestId("settings-server-error")).toBeNull();
    expect(store.getState().saved.apiBaseUrl).toBe("http://127.0.0.1:9100");
    expect(storedRecord()).toMatchObject({ displayName: "NEW", apiBaseUrl: "https://friend.example" });
  });

  it("is locked while in a room", () => {
    setup({ stored: notebookPlayer, roomJoined: true });
    expect(field("settings-server").disabled).toBe(true);
    expect(screen.getByTestId("settings-server-badge").textContent).toBe("Locked In Room");
  });
});

describe("data source", () => {
  it("offers only the notebook card and edits the keystroke counter's folder when the saved settings choose it", () => {
    const { store } = setup({ stored: { displayName: "DJ", source: "inf_daken_counter", sourceDirectories: { dakenDirectory: "C:\\dk", notebookDirectory: "C:\\nb" } } });
    expect(screen.getAllByRole("radio").map((card) => card.textContent)).toEqual(["リザルト手帳summary.json を監視"]);
    expect(screen.getByRole("radio").getAttribute("aria-checked")).toBe("false");
    expect(screen.getByTestId("settings-directory-label").textContent).toBe("Daken Counter Directory");
    expect(screen.getByTestId("settings-directory-hint").textContent).toBe(
      "選択したフォルダ配下の today_update.xml を自動で監視します。",
    );
    expect(field("settings-directory").value).toBe("C:\\dk");

    type("settings-directory", "E:\\counter");
    expect(store.getState().draft.sourcePaths.dakenTodayUpdateXml).toBe("E:\\counter\\today_update.xml");
    expect(store.getState().draft.sourceDirectories.notebookDirectory).toBe("C:\\nb");
  });

  it("follows the launch parameters when nothing is saved", () => {
    setup({ query: "?source=inf_daken_counter&dakenPath=C:\\dk\\today_update.xml&name=DJ" });
    expect(screen.getByTestId("settings-directory-label").textContent).toBe("Daken Counter Directory");
    expect(field("settings-directory").value).toBe("C:\\dk");
  });

  it("switches to the notebook card, its folder and texts, and clears the folder message", async () => {
    const { store } = setup({ stored: { displayName: "DJ", source: "inf_daken_counter", sourceDirectories: { notebookDirectory: "C:\\nb" } } });
    await save();
    expect(screen.getByTestId("settings-directory-error")).toBeTruthy();

    fireEvent.click(screen.getByTestId("settings-source-card-inf-notebook"));
    expect(store.getState().draft.source).toBe("inf-notebook");
    expect(screen.getByRole("radio").getAttribute("aria-checked")).toBe("true");
    expect(screen.getByTestId("settings-directory-label").textContent).toBe("Result Notebook Directory");
    expect(field("settings-directory").placeholder).toBe("C:\\Users\\you\\Documents\\inf-notebook");
    expect(field("settings-directory").value).toBe("C:\\nb");
    expect(screen.queryByTestId("settings-directory-error")).toBeNull();
    // The saved settings change only on save.
    expect(store.getState().saved.source).toBe("inf_daken_counter");
  });

  it.each([
    ["C:\\nb\\", "C:\\nb"],
    ["/home/player/nb/", "/home/player/nb"],
    ["D:\\nb ", "D:\\nb"],
    ["C:", "C:\\"],
    ["c:/", "c:\\"],
    ["  ", ""],
  ])("shows %j typed in the folder field as %j at once", (typed, shown) => {
    const { store } = setup({ stored: notebookPlayer });
    type("settings-directory", typed);
    expect(field("settings-directory").value).toBe(shown);
    expect(store.getState().draft.sourceDirectories.notebookDirectory).toBe(shown);
  });

  it("clears the folder message when the folder is edited", async () => {
    setup({ stored: { ...notebookPlayer, sourceDirectories: {} } });
    await save();
    expect(screen.getByTestId("settings-directory-error")).toBeTruthy();
    type("settings-directory", "C:\\nb");
    expect(screen.queryByTestId("settings-directory-error")).toBeNull();
  });

  it.each([
    { roomJoined: true, badge: "Locked In Room", disabled: true },
    { roomJoined: false, badge: "Ready", disabled: false },
  ])("with roomJoined $roomJoined the badge reads $badge", ({ roomJoined, badge, disabled }) => {
    setup({ stored: notebookPlayer, roomJoined });
    expect(screen.getByTestId("settings-source-badge").textContent).toBe(badge);
    for (const control of [
      screen.getByTestId("settings-source-card-inf-notebook"),
      screen.getByTestId("settings-directory"),
      screen.getByTestId("settings-browse"),
    ]) {
      expect((control as HTMLButtonElement | HTMLInputElement).disabled).toBe(disabled);
    }
    expect((screen.getByTestId("settings-display-name") as HTMLInputElement).disabled).toBe(false);
  });
});

describe("folder picker", () => {
  it("puts the chosen folder in the field and clears the folder message", async () => {
    const { store } = setup({ stored: { ...notebookPlayer, sourceDirectories: {} }, pick: async () => "D:\\picked\\nb\\" });
    await save();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "参照" })));
    expect(field("settings-directory").value).toBe("D:\\picked\\nb");
    expect(store.getState().draft.sourcePaths.notebookRecordsRecentJson).toBe("D:\\picked\\nb\\records\\summary.json");
    expect(screen.queryByTestId("settings-directory-error")).toBeNull();
  });

  it("leaves the field as it was when the picker is cancelled", async () => {
    const { store, commands } = setup({ stored: notebookPlayer, pick: async () => null });
    const before = store.getState().draft;
    await act(async () => fireEvent.click(screen.getByTestId("settings-browse")));
    expect(commands.pickDirectory).toHaveBeenCalledTimes(1);
    expect(field("settings-directory").value).toBe("C:\\nb");
    expect(store.getState().draft).toBe(before);
  });

  it.each([
    { reason: new BackendError("Backend commands are only available in the desktop app."), shown: "Backend commands are only available in the desktop app." },
    { reason: new Error(""), shown: "Failed to open the directory picker." },
  ])("shows a picker failure in the status line: $shown", async ({ reason, shown }) => {
    const { store } = setup({ stored: notebookPlayer, pick: async () => Promise.reject(reason) });
    const before = store.getState().draft;
    await act(async () => fireEvent.click(screen.getByTestId("settings-browse")));
    expect(screen.getByTestId("settings-status").textContent).toBe(shown);
    expect(store.getState().draft).toBe(before);
  });
});

describe("volume", () => {
  const volumeValue = () => screen.getByTestId("settings-volume-value").textContent;

  it("disables the slider while muted and brings the volume back on unmute", () => {
    const { store } = setup({ stored: { ...notebookPlayer, voiceVolume: 40 } });
    fireEvent.click(screen.getByTestId("settings-mute"));
    expect(volumeValue()).toBe("MUTE");
    expect(field("settings-volume").disabled).toBe(true);
    expect(store.getState().draft).toMatchObject({ voiceMuted: true, voiceEnabled: false, voiceVolume: 40 });

    fireEvent.click(screen.getByTestId("settings-mute"));
    expect(volumeValue()).toBe("40");
    expect(field("settings-volume").disabled).toBe(false);
    expect(field("settings-volume").value).toBe("40");
    expect(store.getState().saved.voiceMuted).toBe(false);
  });

  it("plays the beep at the draft's gain when the slider is released, without saving", async () => {
    const { store, playPreview } = setup({ stored: notebookPlayer });
    type("settings-volume", "55");
    expect(volumeValue()).toBe("55");
    await act(async () => fireEvent.pointerUp(screen.getByTestId("settings-volume")));
    expect(playPreview).toHaveBeenCalledWith("/se/count_beep.mp3", 0.55);
    expect(store.getState().saved.voiceVolume).toBe(80);

    fireEvent.keyUp(screen.getByTestId("settings-volume"), { key: "ArrowLeft" });
    fireEvent.keyUp(screen.getByTestId("settings-volume"), { key: "Tab" });
    expect(playPreview).toHaveBeenCalledTimes(2);
  });

  it("plays nothing when released at 0, and stops the preview still playing", async () => {
    const playing = { stop: vi.fn() };
    const { playPreview } = setup({ stored: notebookPlayer, playPreview: async () => playing });
    await act(async () => fireEvent.pointerUp(screen.getByTestId("settings-volume")));
    expect(playPreview).toHaveBeenCalledTimes(1);

    type("settings-volume", "0");
    await act(async () => fireEvent.pointerUp(screen.getByTestId("settings-volume")));
    expect(playPreview).toHaveBeenCalledTimes(1);
    expect(playing.stop).toHaveBeenCalledTimes(1);
  });

  it("stops the preview when the screen is left", async () => {
    const playing = { stop: vi.fn() };
    const { view } = setup({ stored: notebookPlayer, playPreview: async () => playing });
    await act(async () => fireEvent.pointerUp(screen.getByTestId("settings-volume")));
    expect(playing.stop).not.toHaveBeenCalled();
    view.unmount();
    expect(playing.stop).toHaveBeenCalledTimes(1);
  });

  it("forgets a preview that cannot start", async () => {
    const { playPreview } = setup({ stored: notebookPlayer, playPreview: () => Promise.reject(new Error("decode failed")) });
    await act(async () => fireEvent.pointerUp(screen.getByTestId("settings-volume")));
    expect(playPreview).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("settings-status").textContent).toBe("Ready to save local settings.");
    await act(async () => fireEvent.pointerUp(screen.getByTestId("settings-volume")));
    await waitFor(() => expect(playPreview).toHaveBeenCalledTimes(2));
  });
});
