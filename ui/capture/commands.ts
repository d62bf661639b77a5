// Typed wrappers, one per backend command. Request-taking commands receive { request }.

import { invoke, listen } from "./backend";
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

export function getSourceWatcherState(): Promise<SourceWatcherState> {
  return invoke<SourceWatcherState>("get_source_watcher_state");
}

export function startSourceWatcher(request: StartSourceWatcherRequest): Promise<SourceWatcherState> {
  return invoke<SourceWatcherState>("start_source_watcher", { request });
}

export function stopSourceWatcher(): Promise<SourceWatcherState> {
  return invoke<SourceWatcherState>("stop_source_watcher");
}

export function validateSourceDirectory(
  request: ValidateSourceDirectoryRequest,
): Promise<ValidateSourceDirectoryResult> {
  return invoke<ValidateSourceDirectoryResult>("validate_source_directory", { request });
}

export function saveLocalResultJson(request: SaveLocalResultJsonRequest): Promise<SaveLocalResultJsonResult> {
  return invoke<SaveLocalResultJsonResult>("save_local_result_json", { request });
}

// Resolves with the chosen folder, or null when the dialog was cancelled.
export function pickDirectory(): Promise<string | null> {
  return invoke<string | null>("pick_directory");
}

export function onSourceWatcherEvent(handler: (event: SourceWatcherEvent) => void): () => void {
  return listen<SourceWatcherEvent>(SOURCE_WATCHER_EVENT, handler);
}
