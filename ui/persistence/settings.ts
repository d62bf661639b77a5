import type { SourcePaths, SourceType } from "../base/sourceTypes";
// The DJ NAME rule is the room's as much as the settings'; it lives below both.
export {
  DJ_NAME_BAD_CHARACTER,
  DJ_NAME_MAX_CHARACTERS,
  DJ_NAME_REQUIRED,
  DJ_NAME_TOO_LONG,
  displayNameError,
} from "../base/djName";
import type { LaunchConfig } from "./launchConfig";
import {
  directoriesFromPaths,
  normalizeDirectory,
  pathsFromDirectories,
  type SourceDirectories,
} from "./sourcePaths";

export const SETTINGS_KEY = "corvana.client.settings.v1";
export const LOOPBACK_API_BASE_URL = "http://127.0.0.1:8787";
export const DEFAULT_VOICE_VOLUME = 80;

export interface SettingsRecord {
  apiBaseUrl: string;
  playerId: string;
  displayName: string;
  source: SourceType;
  sourceDirectories: SourceDirectories;
  sourcePaths: SourcePaths;
  voiceVolume: number;
  voiceMuted: boolean;
  voiceEnabled: boolean;
}

type JsonObject = Record<string, unknown>;

function asObject(value: unknown): JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : {};
}

function stringMember(object: JsonObject, name: string): string | undefined {
  const value = object[name];
  return typeof value === "string" ? value : undefined;
}

function isSourceType(value: unknown): value is SourceType {
  return value === "inf_daken_counter" || value === "inf-notebook";
}

export function normalizeVolume(value: unknown): number {
  if (typeof value !== "number" || Number.isNaN(value)) return DEFAULT_VOICE_VOLUME;
  return Math.min(100, Math.max(0, Math.round(value)));
}

// The server the launch fixes (the built-in one, else the `api` launch parameter), or null when
// the player's own setting decides.
export function launchApiBaseUrl(launch: LaunchConfig): string | null {
  const fixed = (launch.defaultApiBaseUrl ?? "").trim();
  return fixed === "" ? null : fixed.replace(/\/+$/, "");
}

// The player's own server setting: the stored text trimmed, or the loopback server when blank.
export function ownApiBaseUrl(stored: unknown): string {
  const own = typeof stored === "string" ? stored.trim() : "";
  return (own === "" ? LOOPBACK_API_BASE_URL : own).replace(/\/+$/, "");
}

export function normalizeApiBaseUrl(stored: unknown, launch: LaunchConfig): string {
  return launchApiBaseUrl(launch) ?? ownApiBaseUrl(stored);
}

function defaultPaths(launch: LaunchConfig): SourcePaths {
  return {
    dakenTodayUpdateXml: launch.defaultDakenPath ?? "",
    notebookExportRecentJson: launch.defaultNotebookPath ?? "",
    notebookRecordsRecentJson: launch.defaultRecordsPath ?? "",
  };
}

export function defaultSettings(launch: LaunchConfig, newPlayerId: () => string): SettingsRecord {
  return normalizeSettings(null, launch, newPlayerId);
}

// Turns whatever is stored (any JSON value, null when nothing is) into a complete record. Stored
// paths only ever serve to find a directory; the paths are always derived from the directories.
// Members of an unexpected JSON type are treated as absent.
export function normalizeSettings(stored: unknown, launch: LaunchConfig, newPlayerId: () => string): SettingsRecord {
  const record = asObject(stored);
  const storedDirectories = asObject(record.sourceDirectories);
  const storedPaths = asObject(record.sourcePaths);

  const paths = defaultPaths(launch);
  for (const name of ["dakenTodayUpdateXml", "notebookExportRecentJson", "notebookRecordsRecentJson"] as const) {
    const value = stringMember(storedPaths, name);
    if (value !== undefined) paths[name] = value;
  }
  // The default directories are derived from the default paths; stored paths, when present,
  // replace those paths before the derivation, which gives the same overlay.
  const directories = directoriesFromPaths(paths);
  for (const name of ["dakenDirectory", "notebookDirectory"] as const) {
    const value = stringMember(storedDirectories, name);
    if (value !== undefined) directories[name] = normalizeDirectory(value);
  }

  const storedPlayerId = stringMember(record, "playerId")?.trim() ?? "";
  const storedName = stringMember(record, "displayName");
  const source = "source" in record ? record.source : launch.defaultSource;
  const voiceVolume = normalizeVolume(record.voiceVolume);
  const voiceMuted = typeof record.voiceMuted === "boolean" ? record.voiceMuted : record.voiceEnabled === false;

  return {
    apiBaseUrl: normalizeApiBaseUrl(record.apiBaseUrl, launch),
    playerId: storedPlayerId !== "" ? storedPlayerId : (launch.defaultPlayerId ?? newPlayerId()),
    displayName: storedName !== undefined ? storedName.trim() : (launch.defaultDisplayName ?? ""),
    source: isSourceType(source) ? source : "inf_daken_counter",
    sourceDirectories: directories,
    sourcePaths: pathsFromDirectories(directories),
    voiceVolume,
    voiceMuted,
    voiceEnabled: !voiceMuted && voiceVolume > 0,
  };
}

export function selectedSourceDirectory(record: SettingsRecord): string {
  return record.source === "inf_daken_counter"
    ? record.sourceDirectories.dakenDirectory
    : record.sourceDirectories.notebookDirectory;
}

export function isSettingsComplete(record: SettingsRecord): boolean {
  return record.displayName.trim() !== "" && selectedSourceDirectory(record).trim() !== "";
}

export function isSoundOn(record: SettingsRecord): boolean {
  return record.voiceEnabled && !record.voiceMuted && record.voiceVolume > 0;
}

export function soundGain(record: SettingsRecord): number {
  return record.voiceMuted ? 0 : normalizeVolume(record.voiceVolume) / 100;
}

export const API_URL_REQUIRED = "サーバーの URL を入力してください。";
export const API_URL_SCHEME = "サーバーの URL は http:// または https:// で始めてください。";
export const API_URL_INVALID = "サーバーの URL として読み取れません。例: https://arena.example.com";
export const API_URL_EXTRA_PARTS = "サーバーの URL にはユーザー名・パスワード・? 以降・# 以降を含められません。";

// The error message for an arena server address, or null when it is usable: an http or https URL
// with a host; a path prefix is allowed, since every endpoint is appended to it.
export function apiBaseUrlError(text: string): string | null {
  const value = text.trim();
  if (value === "") return API_URL_REQUIRED;
  if (!/^https?:\/\//i.test(value)) return API_URL_SCHEME;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return API_URL_INVALID;
  }
  if (url.hostname === "") return API_URL_INVALID;
  // Credentials would be stored and sent in the clear; a query or fragment would end up in
  // front of every endpoint's path.
  if (url.username !== "" || url.password !== "" || value.includes("?") || value.includes("#")) {
    return API_URL_EXTRA_PARTS;
  }
  return null;
}

