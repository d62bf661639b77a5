import { invoke, isDesktopShell, listen } from "../capture/backend";
import type { DownloadEventName } from "./updateGateState";

// What the gate needs of the shell's update service.

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface UpdateHandle {
  readonly currentVersion: string;
  readonly version: string;
  download(onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdateCheckOptions {
  timeout: number;
  target: string;
}

export interface UpdateService {
  // Nothing when no newer version exists.
  check(options: UpdateCheckOptions): Promise<UpdateHandle | null>;
}

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
}

interface DownloadEventPayload {
  rid: number;
  event: DownloadEventName;
  data?: Record<string, unknown>;
}

function isMetadata(value: unknown): value is UpdateMetadata {
  const record = value as Partial<UpdateMetadata> | null;
  return (
    typeof record === "object" &&
    record !== null &&
    typeof record.rid === "number" &&
    typeof record.currentVersion === "string" &&
    typeof record.version === "string"
  );
}

function toDownloadEvent(payload: DownloadEventPayload): DownloadEvent | null {
  const data = payload.data ?? {};
  switch (payload.event) {
    case "Started":
      return { event: "Started", data: { contentLength: typeof data.contentLength === "number" ? data.contentLength : null } };
    case "Progress":
      return { event: "Progress", data: { chunkLength: typeof data.chunkLength === "number" ? data.chunkLength : 0 } };
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}

class DesktopUpdateHandle implements UpdateHandle {
  readonly currentVersion: string;
  readonly version: string;
  private readonly rid: number;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
  }

  async download(onEvent: (event: DownloadEvent) => void): Promise<void> {
    // Subscribed before the call: the service emits "Started" as soon as the response begins.
    const stop = listen<DownloadEventPayload>("updater://download", (payload) => {
      if (typeof payload !== "object" || payload === null || payload.rid !== this.rid) return;
      const event = toDownloadEvent(payload);
      if (event) onEvent(event);
    });
    try {
      await invoke<null>("plugin:updater|download", { rid: this.rid });
    } finally {
      stop();
    }
  }

  async install(): Promise<void> {
    await invoke<null>("plugin:updater|install", { rid: this.rid });
  }

  async close(): Promise<void> {
    await invoke<null>("plugin:updater|close", { rid: this.rid });
  }
}

class DesktopUpdateService implements UpdateService {
  async check({ timeout, target }: UpdateCheckOptions): Promise<UpdateHandle | null> {
    const answer = await invoke<unknown>("plugin:updater|check", { timeout, target });
    if (answer === null || answer === undefined) return null;
    if (!isMetadata(answer)) throw new Error(`The update service answered an unreadable update: ${JSON.stringify(answer)}`);
    return new DesktopUpdateHandle(answer);
  }
}

// The shell's update service, or nothing outside the desktop shell.
export function desktopUpdateService(): UpdateService | null {
  return isDesktopShell() ? new DesktopUpdateService() : null;
}
