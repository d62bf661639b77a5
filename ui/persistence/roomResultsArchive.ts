// Records every distinct room state the client sees and saves the room's whole document after
// each one, so that results survive a room the arena server loses or closes. Inside the desktop
// app the backend writes the document as a JSON file; in a plain browser it goes to the page's
// storage under the room's key.

import type { ResultSummary, RoomStateSnapshot } from "../arena/protocol";
import { isDesktopShell, readLocalResultJson, saveLocalResultJson } from "../capture/commands";
import type { SaveLocalResultJsonRequest, SaveLocalResultJsonResult } from "../capture/records";
import type { ArchiveStatus } from "./archiveStatus";
import { scopedKey } from "./documentStorage";
import {
  documentText,
  nextDocument,
  readStoredDocument,
  roomResultsKey,
  type RoomResultsDocument,
} from "./roomResultsDocument";

export const SAVE_FAILED_TEXT = "Failed to save local result archive.";
export const SAVE_FAILED_LOG_PREFIX = "Local result save failed: ";
export const STORAGE_UNAVAILABLE_TEXT = "The app's local storage is not available.";
export const UNREADABLE_FILE_TEXT = "The room's result file on disk cannot be read back, so it is left as it is.";

// What the archive needs of the room session.
export interface ArchiveSessionPort {
  getState(): { snapshot: RoomStateSnapshot | null; resultReady: ResultSummary | null };
  subscribe(listener: () => void): () => void;
  // The room's event log, where a failed save is noted.
  log: { noteLocalEvent(line: string): void };
}

// What the archive needs of the status store the room error dialog reads.
export interface ArchiveStatusPort {
  getState(): ArchiveStatus;
  setState(next: ArchiveStatus): void;
}

// The page storage as the archive uses it. Unlike the settings' document storage, a write that
// cannot happen throws, so that a lost archive is reported instead of shown as saved.
export interface ArchiveFallbackStorage {
  // The stored value under the key (instance suffix added here), or null when there is none or
  // it cannot be read.
  read(key: string): unknown;
  write(key: string, text: string): void;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export function createArchiveFallbackStorage(
  instanceId: string | null,
  storage: () => Storage | null = pageStorage,
): ArchiveFallbackStorage {
  return {
    read(key) {
      try {
        const text = storage()?.getItem(scopedKey(key, instanceId));
        return text == null ? null : (JSON.parse(text) as unknown);
      } catch {
        return null;
      }
    },
    write(key, text) {
      const target = storage();
      if (target === null) throw new Error(STORAGE_UNAVAILABLE_TEXT);
      target.setItem(scopedKey(key, instanceId), text);
    },
  };
}

export interface RoomResultsArchiveDependencies {
  session: ArchiveSessionPort;
  status: ArchiveStatusPort;
  storage: ArchiveFallbackStorage;
  // The backend command that writes the result file.
  saveResultFile?: (request: SaveLocalResultJsonRequest) => Promise<SaveLocalResultJsonResult>;
  // The backend command that reads it back (its text, or null when there is none).
  readResultFile?: (request: { roomId: string; createdAt?: string | null }) => Promise<string | null>;
  // Asked at every save whether the backend is there.
  isDesktopShell?: () => boolean;
  now?: () => number;
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason.trim() === "" ? SAVE_FAILED_TEXT : reason;
  if (typeof reason === "object" && reason !== null) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return SAVE_FAILED_TEXT;
}

export class RoomResultsArchive {
  // Shown in the frame's list of background services.
  readonly name = "room results archive";

  private readonly session: ArchiveSessionPort;
  private readonly status: ArchiveStatusPort;
  private readonly storage: ArchiveFallbackStorage;
  private readonly saveResultFile: (request: SaveLocalResultJsonRequest) => Promise<SaveLocalResultJsonResult>;
  private readonly readResultFile: NonNullable<RoomResultsArchiveDependencies["readResultFile"]>;
  private readonly isDesktopShell: () => boolean;
  // Rooms whose file this process has read back (and continued) before writing it.
  private readonly readBack = new Set<string>();
  private readonly now: () => number;

  private unsubscribe: (() => void) | null = null;
  private currentRoomId: string | null = null;
  private lastRecorded: string | null = null;
  // The objects behind lastRecorded: most store changes keep both, and then the text need not be
  // built again.
  private lastSeen: { snapshot: RoomStateSnapshot; resultReady: ResultSummary | null } | null = null;
  // Latest document per room for the life of the process, so a rejoin appends to it.
  private readonly cache = new Map<string, RoomResultsDocument>();
  private readonly queue: RoomResultsDocument[] = [];
  private draining: Promise<void> | null = null;

  constructor(dependencies: RoomResultsArchiveDependencies) {
    this.session = dependencies.session;
    this.status = dependencies.status;
    this.storage = dependencies.storage;
    this.saveResultFile = dependencies.saveResultFile ?? saveLocalResultJson;
    this.readResultFile = dependencies.readResultFile ?? readLocalResultJson;
    this.isDesktopShell = dependencies.isDesktopShell ?? isDesktopShell;
    this.now = dependencies.now ?? (() => Date.now());
  }

  start(): void {
    if (this.unsubscribe) return;
    this.unsubscribe = this.session.subscribe(() => this.record());
    this.record();
  }

  // Saves already queued still run; only recording ends.
  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  // Resolves once every queued save has finished.
  whenIdle(): Promise<void> {
    return this.draining ?? Promise.resolve();
  }

  // The latest document of a room seen by this process, or null.
  cachedDocument(roomId: string): RoomResultsDocument | null {
    return this.cache.get(roomId) ?? null;
  }

  private record(): void {
    const { snapshot, resultReady } = this.session.getState();
    if (snapshot === null) {
      this.currentRoomId = null;
      this.forgetLastRecorded();
      return;
    }
    if (snapshot.room_id !== this.currentRoomId) {
      this.currentRoomId = snapshot.room_id;
      this.forgetLastRecorded();
    }
    if (this.lastSeen?.snapshot === snapshot && this.lastSeen.resultReady === resultReady) return;
    this.lastSeen = { snapshot, resultReady };
    const state = JSON.stringify({ snapshot, resultReady });
    if (state === this.lastRecorded) return;
    this.lastRecorded = state;

    const roomId = snapshot.room_id;
    const previous = this.cache.get(roomId) ?? readStoredDocument(this.storage.read(roomResultsKey(roomId)), roomId);
    const document = nextDocument(previous, snapshot, resultReady, new Date(this.now()).toISOString());
    this.cache.set(roomId, document);
    this.queue.push(document);
    // Started on a later turn: this runs inside the session's change notification, and a failed
    // save writes to the session's event log.
    this.draining ??= Promise.resolve().then(() => this.drain());
  }

  private forgetLastRecorded(): void {
    this.lastRecorded = null;
    this.lastSeen = null;
  }

  private async drain(): Promise<void> {
    try {
      for (let document = this.queue.shift(); document; document = this.queue.shift()) {
        try {
          await this.save(document);
        } catch (error) {
          // Only a throwing status listener gets here; the saves after it must still run.
          console.error("Room results archive: publishing a save failed", error);
        }
      }
    } finally {
      this.draining = null;
    }
  }

  // A file written before this process (the app restarted in the middle of a room) is never
  // replaced by a document holding less: the room's documents are continued from it, as a
  // rejoin within one run continues the cached one.
  private async continueFile(document: RoomResultsDocument): Promise<RoomResultsDocument> {
    const roomId = document.room_id;
    if (this.readBack.has(roomId)) return document;
    const text = await this.readResultFile(
      document.created_at === null ? { roomId } : { roomId, createdAt: document.created_at },
    );
    let earlier: RoomResultsDocument | null = null;
    if (text !== null) {
      let value: unknown = null;
      try {
        value = JSON.parse(text) as unknown;
      } catch {
        // Left as it is, below.
      }
      earlier = readStoredDocument(value, roomId);
      if (earlier === null) throw new Error(UNREADABLE_FILE_TEXT);
    }
    this.readBack.add(roomId);
    if (earlier === null || earlier.entries.length === 0) return document;
    const base = earlier;
    const continued = (later: RoomResultsDocument): RoomResultsDocument => ({
      ...later,
      created_at: later.created_at ?? base.created_at,
      entries: [...base.entries, ...later.entries],
    });
    // Everything built before the file was read lacks its entries: the cache and the queue too.
    const cached = this.cache.get(roomId);
    if (cached !== undefined) this.cache.set(roomId, continued(cached));
    for (let i = 0; i < this.queue.length; i += 1) {
      if (this.queue[i]!.room_id === roomId) this.queue[i] = continued(this.queue[i]!);
    }
    return continued(document);
  }

  private async save(queued: RoomResultsDocument): Promise<void> {
    let document = queued;
    const saveCount = document.entries.length;
    this.publish({ status: "SAVING", roomId: document.room_id, lastError: null, latestArchive: document, saveCount });
    let where: Pick<ArchiveStatus, "storage" | "filePath" | "storageKey">;
    try {
      if (this.isDesktopShell()) document = await this.continueFile(document);
      const jsonText = documentText(document);
      if (this.isDesktopShell()) {
        const request: SaveLocalResultJsonRequest = { roomId: document.room_id, jsonText };
        if (document.created_at !== null) request.createdAt = document.created_at;
        const { filePath } = await this.saveResultFile(request);
        where = { storage: "file", filePath, storageKey: null };
      } else {
        const key = roomResultsKey(document.room_id);
        this.storage.write(key, jsonText);
        where = { storage: "storage", filePath: null, storageKey: key };
      }
    } catch (reason) {
      const message = failureText(reason);
      this.session.log.noteLocalEvent(SAVE_FAILED_LOG_PREFIX + message);
      this.publish({ status: "ERROR", roomId: document.room_id, lastError: message, latestArchive: document });
      return;
    }
    this.publishSaved(document, where);
  }

  private publishSaved(
    document: RoomResultsDocument,
    where: Pick<ArchiveStatus, "storage" | "filePath" | "storageKey">,
  ): void {
    this.publish({
      status: "READY",
      ...where,
      lastSavedAt: document.updated_at,
      saveCount: document.entries.length,
      lastError: null,
      latestArchive: document,
    });
  }

  private publish(change: Partial<ArchiveStatus>): void {
    this.status.setState({ ...this.status.getState(), ...change });
  }
}
