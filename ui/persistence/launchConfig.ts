import type { SourceType } from "../base/sourceTypes";

// The arena server this build talks to unless told otherwise. Empty in this build, so the `api`
// launch parameter or the stored setting decides (with the loopback server as last resort).
export const BUILT_IN_API_BASE_URL = "";

export interface LaunchConfig {
  instanceId: string | null;
  debugUiEnabled: boolean;
  // The native path page (`diagnostics`), for development and the desktop end-to-end suite.
  diagnosticsEnabled: boolean;
  scenarioId: string | null;
  autoCapture: boolean;
  captureDelayMs: number;
  updateTarget: string;
  updateTimeoutMs: number;
  defaultApiBaseUrl: string | null;
  defaultPlayerId: string | null;
  defaultDisplayName: string | null;
  defaultSource: SourceType | null;
  defaultDakenPath: string | null;
  defaultNotebookPath: string | null;
  defaultRecordsPath: string | null;
}

const SWITCH_ON = new Set(["1", "true", "yes", "on"]);

export function normalizeInstanceId(value: string | null): string | null {
  if (value === null) return null;
  const id = value
    .replace(/[^A-Za-z0-9_-]+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "");
  return id === "" || id === "default" ? null : id;
}

export function parseLaunchConfig(search: string, builtInApiBaseUrl: string = BUILT_IN_API_BASE_URL): LaunchConfig {
  const params = new URLSearchParams(search);
  const text = (name: string): string | null => {
    const value = params.get(name)?.trim();
    return value ? value : null;
  };
  const flag = (name: string): boolean => SWITCH_ON.has(text(name)?.toLowerCase() ?? "");
  const number = (name: string, fallback: number): number => {
    const value = text(name);
    if (value === null) return fallback;
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : fallback;
  };
  const source = text("source");
  return {
    instanceId: normalizeInstanceId(text("instance")),
    debugUiEnabled: flag("debugUi"),
    diagnosticsEnabled: flag("diagnostics"),
    scenarioId: text("scenario"),
    autoCapture: flag("capture"),
    captureDelayMs: number("captureDelayMs", 500),
    updateTarget: text("updateTarget") ?? "windows-x86_64",
    updateTimeoutMs: number("updateTimeoutMs", 10000),
    defaultApiBaseUrl: builtInApiBaseUrl !== "" ? builtInApiBaseUrl : text("api"),
    defaultPlayerId: text("playerId"),
    defaultDisplayName: text("name"),
    defaultSource: source === "inf_daken_counter" || source === "inf-notebook" ? source : null,
    defaultDakenPath: text("dakenPath"),
    defaultNotebookPath: text("notebookPath"),
    defaultRecordsPath: text("recordsPath"),
  };
}

let current: LaunchConfig | null = null;

// Read once from the page's address; the launch configuration never changes during a run.
export function launchConfig(): LaunchConfig {
  if (current === null) {
    current = parseLaunchConfig(typeof location === "undefined" ? "" : location.search);
  }
  return current;
}
