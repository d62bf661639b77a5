import { ObservableStore } from "../base/store/observableStore";
import type { RoomResultsDocument } from "./roomResultsDocument";

export type ArchiveSaveStatus = "IDLE" | "SAVING" | "READY" | "ERROR";
// Where the last successful save went: nowhere yet, a file written by the backend, or the page's
// key-value storage when the backend is not there.
export type ArchiveStorage = "none" | "file" | "storage";

export interface ArchiveStatus {
  status: ArchiveSaveStatus;
  storage: ArchiveStorage;
  roomId: string | null;
  filePath: string | null;
  storageKey: string | null;
  lastSavedAt: string | null;
  saveCount: number;
  lastError: string | null;
  // The document being or last saved, entries included.
  latestArchive: RoomResultsDocument | null;
}

export function initialArchiveStatus(): ArchiveStatus {
  return {
    status: "IDLE",
    storage: "none",
    roomId: null,
    filePath: null,
    storageKey: null,
    lastSavedAt: null,
    saveCount: 0,
    lastError: null,
    latestArchive: null,
  };
}

// The room archive's status as the room error dialog reads it. The archive recorder writes it.
export class ArchiveStatusStore extends ObservableStore<ArchiveStatus> {
  constructor() {
    super(initialArchiveStatus());
  }
}
