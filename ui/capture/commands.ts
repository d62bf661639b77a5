// Typed wrappers, one per backend command, plus the watcher event. Request-taking commands
// receive { request }.
//
// Outside the desktop window (a plain browser during development, the page tests) there is no
// backend: the watcher wrappers answer an UNAVAILABLE state and the folder check answers "nothing
// missing", so that screens and the watcher bridge keep working; saving a local result and picking
// a folder fail with a text that says why, since there is nothing sensible to answer.

import { BackendError, invoke, isDesktopShell, listen } from "./backend";
import {
  SOURCE_WATCHER_EVENT,
  type SaveLocalResultJsonRequest,
  type SaveLocalResultJsonResult,
  type SourceWatcherEvent,
  type SourceWatcherState,
  type StartSourceWatcherRequest,
  type ValidateSourceDirectoryRequest,
  type ValidateSourceDirectoryResult,
} from "./records";

export const WATCHER_UNAVAILABLE_DETAIL = "The source watcher runs only inside the Corvana Dadir desktop app.";
export const LOCAL_SAVE_UNAVAILABLE_TEXT = "Saving local result files works only inside the Corvana Dadir desktop app.";
export const PICKER_UNAVAILABLE_TEXT = "The folder picker works only inside the Corvana Dadir desktop app.";

export { isDesktopShell };

// A fresh record each time: callers put it into their own state.
export function unavailableWatcherState(): SourceWatcherState {
  return {
    status: "UNAVAILABLE",
    source: null,
    watchedPaths: [],
    detail: WATCHER_UNAVAILABLE_DETAIL,
    lastEventAtMs: null,
  };
}

export async function getSourceWatcherState(): Promise<SourceWatcherState> {
  if (!isDesktopShell()) return unavailableWatcherState();
  return invoke<SourceWatcherState>("get_source_watcher_state");
}

export async function startSourceWatcher(request: StartSourceWatcherRequest): Promise<SourceWatcherState> {
  if (!isDesktopShell()) return unavailableWatcherState();
  return invoke<SourceWatcherState>("start_source_watcher", { request });
}

export async function stopSourceWatcher(): Promise<SourceWatcherState> {
  if (!isDesktopShell()) return unavailableWatcherState();
  return invoke<SourceWatcherState>("stop_source_watcher");
}

export async function validateSourceDirectory(
  request: ValidateSourceDirectoryRequest,
): Promise<ValidateSourceDirectoryResult> {
  if (!isDesktopShell()) return { missingPaths: [] };
  return invoke<ValidateSourceDirectoryResult>("validate_source_directory", { request });
}

export async function saveLocalResultJson(request: SaveLocalResultJsonRequest): Promise<SaveLocalResultJsonResult> {
  if (!isDesktopShell()) throw new BackendError(LOCAL_SAVE_UNAVAILABLE_TEXT);
  return invoke<SaveLocalResultJsonResult>("save_local_result_json", { request });
}

// The text of the room's result file, or null when there is none yet.
export async function readLocalResultJson(request: { roomId: string; createdAt?: string | null }): Promise<string | null> {
  if (!isDesktopShell()) throw new BackendError(LOCAL_SAVE_UNAVAILABLE_TEXT);
  const answer = await invoke<{ jsonText: string | null }>("read_local_result_json", { request });
  return answer.jsonText;
}

// A small document the client keeps across a crash, written to disk (and flushed) before this
// resolves. The name is one of a-z, 0-9 and "-".
export async function saveClientState(name: string, jsonText: string): Promise<void> {
  if (!isDesktopShell()) throw new BackendError(LOCAL_SAVE_UNAVAILABLE_TEXT);
  await invoke<null>("save_client_state", { request: { name, jsonText } });
}

// The stored text, or null when nothing is stored under the name.
export async function readClientState(name: string): Promise<string | null> {
  if (!isDesktopShell()) throw new BackendError(LOCAL_SAVE_UNAVAILABLE_TEXT);
  const answer = await invoke<{ jsonText: string | null }>("read_client_state", { request: { name } });
  return answer.jsonText;
}

// Resolves with the chosen folder, or null when the dialog was cancelled.
export async function pickDirectory(): Promise<string | null> {
  if (!isDesktopShell()) throw new BackendError(PICKER_UNAVAILABLE_TEXT);
  return invoke<string | null>("pick_directory");
}

// The player key the app proves its player id with (kept by the backend; its secret never reaches
// the page): its public key, and moving it to another computer through a file in a folder.
export const PLAYER_KEY_UNAVAILABLE_TEXT = "The player key is kept only by the Corvana Dadir desktop app.";

export async function getPlayerKey(): Promise<string> {
  if (!isDesktopShell()) throw new BackendError(PLAYER_KEY_UNAVAILABLE_TEXT);
  return (await invoke<{ public_key: string }>("get_player_key")).public_key;
}

// Answers the path of the file written.
export async function exportPlayerKey(directory: string): Promise<string> {
  if (!isDesktopShell()) throw new BackendError(PLAYER_KEY_UNAVAILABLE_TEXT);
  return (await invoke<{ path: string }>("export_player_key", { request: { directory } })).path;
}

// Answers the public key of the key now in use.
export async function importPlayerKey(directory: string): Promise<string> {
  if (!isDesktopShell()) throw new BackendError(PLAYER_KEY_UNAVAILABLE_TEXT);
  return (await invoke<{ public_key: string }>("import_player_key", { request: { directory } })).public_key;
}

// Returns the unsubscribe; outside the desktop window nothing is subscribed and it does nothing.
export function onSourceWatcherEvent(handler: (event: SourceWatcherEvent) => void): () => void {
  if (!isDesktopShell()) return () => {};
  return listen<SourceWatcherEvent>(SOURCE_WATCHER_EVENT, handler);
}
