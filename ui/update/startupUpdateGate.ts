import { ObservableStore } from "../base/store/observableStore";
import type { DownloadEvent, UpdateHandle, UpdateService } from "./updateService";
import { downloadPercent } from "./updateFormats";
import {
  INITIAL_UPDATE_GATE_STATE,
  allowAppStart,
  beginChecking,
  beginDownload,
  beginInstall,
  markDone,
  setFailed,
  setUpdateAvailable,
  updateDownloadProgress,
  type UpdateFailureStage,
  type UpdateGateState,
  type UpdateVersions,
} from "./updateGateState";

// After a failure the current version starts this long later, so that a failed download or
// install can be read before the frame replaces it.
export const FALLBACK_START_DELAY_MS = 2400;

export const FAILURE_MESSAGES: Record<UpdateFailureStage, string> = {
  check: "更新の確認に失敗しました",
  download: "更新のダウンロードに失敗しました",
  install: "更新の適用に失敗しました",
};

const LOG_PREFIX = "[app-updater]";

export interface GateTimers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface GateLog {
  info(message: string, context?: Record<string, unknown>): void;
  error(message: string, context: Record<string, unknown>, error: unknown): void;
}

export interface StartupUpdateGateOptions {
  // The shell's update service; null outside the desktop shell.
  service: UpdateService | null;
  target: string;
  timeoutMs: number;
  timers?: GateTimers;
  log?: GateLog;
}

export const consoleGateLog: GateLog = {
  info: (message, context) => {
    if (context === undefined) console.info(LOG_PREFIX, message);
    else console.info(LOG_PREFIX, message, context);
  },
  error: (message, context, error) => console.error(LOG_PREFIX, message, context, error),
};

const browserTimers: GateTimers = {
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// The text shown as a failure's detail: an error's message, a text as is, else its JSON or plain form.
export function failureDetail(error: unknown): string {
  if (typeof error === "object" && error !== null && typeof (error as Error).message === "string") {
    return (error as Error).message;
  }
  if (typeof error === "string") return error;
  try {
    const json = JSON.stringify(error);
    if (typeof json === "string") return json;
  } catch {
    // A value without a JSON form (a cycle, a BigInt) falls through to its plain text.
  }
  return String(error);
}

const versionsOf = (handle: UpdateHandle): UpdateVersions => ({ current: handle.currentVersion, next: handle.version });
const versionContext = ({ current, next }: UpdateVersions) => ({ currentVersion: current, nextVersion: next });
const NO_VERSIONS: UpdateVersions = { current: null, next: null };

// Asks the shell's update service for a newer version before the frame may start, and runs the
// download and install the player asks for. The frame watches `state` and starts once
// `appMayStart(phase)`.
export class StartupUpdateGate {
  readonly state = new ObservableStore<UpdateGateState>(INITIAL_UPDATE_GATE_STATE);

  private readonly service: UpdateService | null;
  private readonly target: string;
  private readonly timeoutMs: number;
  private readonly timers: GateTimers;
  private readonly log: GateLog;

  private startupRun: Promise<void> | null = null;
  private installRun: Promise<void> | null = null;
  private fallbackTimer: unknown = null;
  private pendingUpdate: UpdateHandle | null = null;

  constructor(options: StartupUpdateGateOptions) {
    this.service = options.service;
    this.target = options.target;
    this.timeoutMs = options.timeoutMs;
    this.timers = options.timers ?? browserTimers;
    this.log = options.log ?? consoleGateLog;
  }

  // The one start-up run; every caller gets the same one.
  bootstrap(): Promise<void> {
    this.startupRun ??= this.runStartup();
    return this.startupRun;
  }

  // The "更新する" button. A call while an install run is going joins it.
  installAvailableUpdate(): Promise<void> {
    if (this.installRun) return this.installRun;
    const run = this.runInstall().finally(() => {
      if (this.installRun === run) this.installRun = null;
    });
    this.installRun = run;
    return run;
  }

  // Stops a pending fallback start (the gate's host is going away).
  dispose(): void {
    this.cancelFallback();
  }

  private apply(operation: (state: UpdateGateState) => UpdateGateState): void {
    this.state.setState(operation);
  }

  private async runStartup(): Promise<void> {
    const service = this.service;
    if (!service) {
      this.log.info("Skipping the start-up update check outside the desktop shell.");
      this.apply(allowAppStart);
      return;
    }
    this.apply(beginChecking);
    this.log.info("Starting updater check.", { target: this.target });
    let update: UpdateHandle | null;
    try {
      update = await service.check({ timeout: this.timeoutMs, target: this.target });
    } catch (error) {
      this.fail("check", error, NO_VERSIONS);
      return;
    }
    if (!update) {
      this.log.info("Updater check completed with no update.");
      this.apply(allowAppStart);
      return;
    }
    this.pendingUpdate = update;
    const versions = versionsOf(update);
    this.log.info("Updater check found an available update.", versionContext(versions));
    this.apply((state) => setUpdateAvailable(state, versions));
  }

  private async runInstall(): Promise<void> {
    const update = this.pendingUpdate;
    if (!update) return;
    const versions = versionsOf(update);
    let downloaded = 0;
    let total: number | null = null;
    this.apply((state) => beginDownload(state, versions));
    this.log.info("Starting update download.", versionContext(versions));
    try {
      await update.download((event: DownloadEvent) => {
        if (event.event === "Started") total = event.data.contentLength ?? null;
        else if (event.event === "Progress") downloaded += event.data.chunkLength;
        else if (total !== null) downloaded = total;
        const progress = {
          event: event.event,
          downloadedBytes: downloaded,
          totalBytes: total,
          percent: downloadPercent(event.event, downloaded, total),
        };
        this.apply((state) => updateDownloadProgress(state, progress));
        this.log.info("Updater progress event.", {
          event: event.event,
          downloadedBytes: downloaded,
          totalBytes: total,
        });
      });
    } catch (error) {
      await this.closePendingUpdate();
      this.fail("download", error, versions);
      return;
    }
    this.apply((state) => beginInstall(state, versions));
    this.log.info("Starting update install.", versionContext(versions));
    try {
      await update.install();
    } catch (error) {
      await this.closePendingUpdate();
      this.fail("install", error, versions);
      return;
    }
    this.apply((state) => markDone(state, versions));
    this.log.info("Updater install completed.");
  }

  private async closePendingUpdate(): Promise<void> {
    const update = this.pendingUpdate;
    if (!update) return;
    this.pendingUpdate = null;
    try {
      await update.close();
    } catch (error) {
      this.log.error("Failed to close updater resource.", {}, error);
    }
  }

  private fail(stage: UpdateFailureStage, error: unknown, versions: UpdateVersions): void {
    const message = FAILURE_MESSAGES[stage];
    this.log.error(message, versionContext(versions), error);
    this.apply((state) => setFailed(state, { stage, message, detail: failureDetail(error) }, versions));
    this.cancelFallback();
    this.fallbackTimer = this.timers.setTimeout(() => {
      this.fallbackTimer = null;
      this.log.info("Continuing to the current app version after updater fallback.");
      this.apply(allowAppStart);
    }, FALLBACK_START_DELAY_MS);
  }

  private cancelFallback(): void {
    if (this.fallbackTimer !== null) this.timers.clearTimeout(this.fallbackTimer);
    this.fallbackTimer = null;
  }
}
