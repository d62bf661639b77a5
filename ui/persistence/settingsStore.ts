import { ObservableStore } from "../base/store/observableStore";
import { randomUuid } from "../base/uuid";
import type { SourceType } from "../base/sourceTypes";
import type { DocumentStorage } from "./documentStorage";
import type { LaunchConfig } from "./launchConfig";
import { normalizeDirectory, pathsFromDirectories } from "./sourcePaths";
import {
  launchApiBaseUrl,
  normalizeSettings,
  normalizeVolume,
  ownApiBaseUrl,
  SETTINGS_KEY,
  type SettingsRecord,
} from "./settings";

export const SAVED_STATUS_MESSAGE = "Saved local settings.";

export interface SettingsState {
  saved: SettingsRecord;
  draft: SettingsRecord;
  lastSavedAt: string | null;
  statusMessage: string | null;
}

export interface SettingsStoreOptions {
  launch: LaunchConfig;
  storage: DocumentStorage;
  now?: () => Date;
  newPlayerId?: () => string;
}

function withVoiceEnabled(record: SettingsRecord): SettingsRecord {
  return { ...record, voiceEnabled: !record.voiceMuted && record.voiceVolume > 0 };
}

// The player's settings: a saved copy and an editable draft. Only `save` and a persisting
// `replaceAll` write the stored record; loading writes nothing back, so a generated player id
// lasts only once the settings have been saved.
export class SettingsStore extends ObservableStore<SettingsState> {
  private readonly launch: LaunchConfig;
  private readonly storage: DocumentStorage;
  private readonly now: () => Date;
  private readonly newPlayerId: () => string;
  // The server the player chose. While the launch fixes another one, that one is used but this
  // one is what a save keeps, so that a run started with `api` does not overwrite it.
  private ownApiBaseUrl: string;

  constructor(options: SettingsStoreOptions) {
    const newPlayerId = options.newPlayerId ?? randomUuid;
    const stored = options.storage.read(SETTINGS_KEY, null);
    const loaded = normalizeSettings(stored, options.launch, newPlayerId);
    super({ saved: loaded, draft: loaded, lastSavedAt: null, statusMessage: null });
    this.launch = options.launch;
    this.storage = options.storage;
    this.now = options.now ?? (() => new Date());
    this.newPlayerId = newPlayerId;
    const storedRecord = typeof stored === "object" && stored !== null ? (stored as { apiBaseUrl?: unknown }) : {};
    this.ownApiBaseUrl = ownApiBaseUrl(storedRecord.apiBaseUrl);
  }

  // The arena server the launch fixes, which the settings cannot change; null when they can.
  fixedApiBaseUrl(): string | null {
    return launchApiBaseUrl(this.launch);
  }

  private normalize(record: unknown): SettingsRecord {
    return normalizeSettings(record, this.launch, this.newPlayerId);
  }

  private write(record: SettingsRecord): void {
    if (this.fixedApiBaseUrl() === null) this.ownApiBaseUrl = record.apiBaseUrl;
    this.storage.write(SETTINGS_KEY, { ...record, apiBaseUrl: this.ownApiBaseUrl });
  }

  replaceAll(record: unknown, options: { persist?: boolean; statusMessage?: string | null } = {}): void {
    const normalized = this.normalize(record);
    if (options.persist) this.write(normalized);
    this.setState((state) => ({
      saved: normalized,
      draft: normalized,
      lastSavedAt: options.persist ? this.now().toISOString() : state.lastSavedAt,
      statusMessage: options.statusMessage ?? null,
    }));
  }

  update<K extends keyof SettingsRecord>(member: K, value: SettingsRecord[K]): void {
    this.setState((state) => ({
      ...state,
      draft: withVoiceEnabled({ ...state.draft, [member]: value }),
      statusMessage: null,
    }));
  }

  updateSourceDirectory(source: SourceType, directory: string): void {
    const member = source === "inf_daken_counter" ? "dakenDirectory" : "notebookDirectory";
    this.setState((state) => {
      const sourceDirectories = { ...state.draft.sourceDirectories, [member]: normalizeDirectory(directory) };
      return {
        ...state,
        draft: { ...state.draft, sourceDirectories, sourcePaths: pathsFromDirectories(sourceDirectories) },
        statusMessage: null,
      };
    });
  }

  updateVoiceVolume(volume: number): void {
    this.setState((state) => ({
      ...state,
      draft: withVoiceEnabled({ ...state.draft, voiceVolume: normalizeVolume(volume) }),
      statusMessage: null,
    }));
  }

  updateVoiceMuted(muted: boolean): void {
    this.setState((state) => ({
      ...state,
      draft: withVoiceEnabled({ ...state.draft, voiceMuted: muted }),
      statusMessage: null,
    }));
  }

  save(): void {
    const normalized = this.normalize(this.getState().draft);
    this.write(normalized);
    this.setState({
      saved: normalized,
      draft: normalized,
      lastSavedAt: this.now().toISOString(),
      statusMessage: SAVED_STATUS_MESSAGE,
    });
  }

  restoreDraftFromSaved(): void {
    this.setState((state) => ({ ...state, draft: state.saved, statusMessage: null }));
  }

  setStatusMessage(message: string | null): void {
    this.setState((state) => ({ ...state, statusMessage: message }));
  }
}
