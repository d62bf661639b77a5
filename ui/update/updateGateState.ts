// The gate's observable state and the operations that replace it. Each operation names the
// fields it sets; every other field keeps its value.

export type UpdateGatePhase =
  | "idle"
  | "checking"
  | "update-available"
  | "downloading"
  | "installing"
  | "failed"
  | "done"
  | "continue-app";

export type UpdateFailureStage = "check" | "download" | "install";

export type DownloadEventName = "Started" | "Progress" | "Finished";

export interface UpdateProgress {
  event: DownloadEventName | null;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

export interface UpdateFailure {
  stage: UpdateFailureStage;
  message: string;
  detail: string;
}

export interface UpdateGateState {
  phase: UpdateGatePhase;
  currentVersion: string | null;
  nextVersion: string | null;
  progress: UpdateProgress;
  failure: UpdateFailure | null;
}

export const EMPTY_PROGRESS: UpdateProgress = { event: null, downloadedBytes: 0, totalBytes: null, percent: null };

export const INITIAL_UPDATE_GATE_STATE: UpdateGateState = {
  phase: "idle",
  currentVersion: null,
  nextVersion: null,
  progress: EMPTY_PROGRESS,
  failure: null,
};

export interface UpdateVersions {
  current: string | null;
  next: string | null;
}

type Operation<A extends unknown[] = []> = (state: UpdateGateState, ...args: A) => UpdateGateState;

export const beginChecking: Operation = (state) => ({
  ...state,
  phase: "checking",
  failure: null,
  progress: EMPTY_PROGRESS,
});

export const setUpdateAvailable: Operation<[UpdateVersions]> = (state, { current, next }) => ({
  ...state,
  phase: "update-available",
  currentVersion: current,
  nextVersion: next,
  failure: null,
  progress: EMPTY_PROGRESS,
});

export const beginDownload: Operation<[UpdateVersions]> = (state, { current, next }) => ({
  ...state,
  phase: "downloading",
  currentVersion: current,
  nextVersion: next,
  failure: null,
  progress: { event: "Started", downloadedBytes: 0, totalBytes: null, percent: 0 },
});

export const updateDownloadProgress: Operation<[UpdateProgress]> = (state, progress) => ({ ...state, progress });

export const beginInstall: Operation<[UpdateVersions]> = (state, { current, next }) => ({
  ...state,
  phase: "installing",
  currentVersion: current,
  nextVersion: next,
  failure: null,
  progress: { ...state.progress, event: "Finished", percent: 100 },
});

export const setFailed: Operation<[UpdateFailure, UpdateVersions]> = (state, failure, { current, next }) => ({
  ...state,
  phase: "failed",
  currentVersion: current,
  nextVersion: next,
  failure,
});

export const markDone: Operation<[UpdateVersions]> = (state, { current, next }) => ({
  ...state,
  phase: "done",
  currentVersion: current,
  nextVersion: next,
});

export const allowAppStart: Operation = (state) => ({ ...state, phase: "continue-app" });

// The frame may start: the gate has let the current version run, or the update is installed.
export function appMayStart(phase: UpdateGatePhase): boolean {
  return phase === "continue-app" || phase === "done";
}
