// Records that the backend hands to the UI, in their JSON form.

import type { SourcePaths, SourceType } from "../base/sourceTypes";

export type WatcherStatus = "IDLE" | "RUNNING" | "STOPPED" | "ERROR" | "UNAVAILABLE";

export interface SourceWatcherState {
  status: WatcherStatus;
  source: SourceType | null;
  watchedPaths: string[];
  detail: string;
  lastEventAtMs: number | null;
}

export type PlayStyle = "SP" | "DP";

export interface Observation {
  timestamp: string;
  playStyle: PlayStyle | null;
  difficulty: string;
  title: string;
  titleSearchKey: string;
  score: number;
  misscount: number;
}

export interface UnresolvedCase {
  kind: "resolved_partial" | "ambiguous_recent";
  timestamp: string;
  playStyle: string;
  difficulty: string;
  title: string;
  titleSearchKey: string | null;
  score: number | null;
  misscount: number | null;
  recentCandidateCount: number | null;
}

export interface ParserOutput {
  source: SourceType;
  filePath: string;
  fileSizeBytes: number;
  observations: Observation[];
  unresolvedCases: UnresolvedCase[];
}

export type SourceWatcherEventKind = "STARTED" | "STOPPED" | "FILE_CHANGED" | "ERROR";

export interface SourceWatcherEvent {
  kind: SourceWatcherEventKind;
  state: SourceWatcherState;
  filePath: string | null;
  detail: string;
  occurredAtMs: number;
  parserOutput: ParserOutput | null;
  // Strictly increasing in the order the backend emitted its events; absent from older backends.
  sequence?: number;
}

export const SOURCE_WATCHER_EVENT = "source-watcher://event";

export interface StartSourceWatcherRequest {
  source: SourceType;
  sourcePaths: SourcePaths;
}

export interface ValidateSourceDirectoryRequest {
  source: SourceType;
  directoryPath: string;
}

export interface ValidateSourceDirectoryResult {
  missingPaths: string[];
}

export interface SaveLocalResultJsonRequest {
  roomId: string;
  createdAt?: string;
  jsonText: string;
}

export interface SaveLocalResultJsonResult {
  filePath: string;
}
