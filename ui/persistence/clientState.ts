// Small documents the client must still have after a crash: the plays held while the room
// connection is down and the seats it holds in rooms. Inside the desktop app the backend writes
// each as a file flushed to disk before the save resolves (the page's own storage reaches the
// disk later, on its own schedule, and a killed app can lose it); in a plain browser the page's
// storage is all there is.

import * as backendCommands from "../capture/commands";
import { errorText } from "../capture/backend";
import type { DocumentStorage } from "./documentStorage";

export const PAGE_STORAGE_REFUSED_TEXT = "The page's storage refused the write.";

export interface DurableDocument {
  // The stored value, or null when nothing is stored or it cannot be read.
  load(): Promise<unknown>;
  // Resolves once the value is kept; rejects with the reason otherwise. Saves of one document
  // land in the order they were asked for.
  save(value: unknown): Promise<void>;
}

export interface ClientStateBackend {
  isDesktopShell(): boolean;
  saveClientState(name: string, jsonText: string): Promise<void>;
  readClientState(name: string): Promise<string | null>;
}

function parsed(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

// `name` is the backend's file name, `pageKey` the page storage's key (also read on the desktop
// when the backend has nothing yet, so that what an earlier build kept there is not lost).
export function durableDocument(
  name: string,
  pageKey: string,
  storage: DocumentStorage,
  backend: ClientStateBackend = backendCommands,
): DurableDocument {
  let last: Promise<void> = Promise.resolve();
  const write = async (value: unknown): Promise<void> => {
    if (backend.isDesktopShell()) {
      await backend.saveClientState(name, JSON.stringify(value));
      return;
    }
    if (!storage.write(pageKey, value)) throw new Error(PAGE_STORAGE_REFUSED_TEXT);
  };
  return {
    async load() {
      if (backend.isDesktopShell()) {
        try {
          const text = await backend.readClientState(name);
          if (text !== null) return parsed(text);
        } catch (error) {
          console.error(`Reading ${name} failed: ${errorText(error)}`);
        }
      }
      return storage.read(pageKey, null);
    },
    save(value) {
      const next = last.then(() => write(value));
      last = next.catch(() => {});
      return next;
    },
  };
}

// Kept in memory only: for callers given no storage.
export function memoryDocument(initial: unknown = null): DurableDocument {
  let value = initial;
  return {
    load: () => Promise.resolve(value),
    save: (next) => {
      value = next;
      return Promise.resolve();
    },
  };
}
