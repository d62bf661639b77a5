// Every document of the UI layer is one JSON value under a key scoped to the launch instance, so
// that two instances started side by side keep separate settings, archives and statistics.

export interface DocumentStorage {
  // The stored document, or `fallback` when nothing is stored, the text is not JSON, or there is
  // no storage at all.
  read(baseKey: string, fallback: unknown): unknown;
  // Stores the value as JSON; false when there is no storage or it refused the write (full), so
  // that a caller whose document matters can say it was not kept.
  write(baseKey: string, value: unknown): boolean;
  // Removes the stored document; false when there is no storage or it refused.
  remove(baseKey: string): boolean;
}

export function scopedKey(baseKey: string, instanceId: string | null): string {
  return instanceId === null ? baseKey : `${baseKey}:instance:${instanceId}`;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    // Access itself throws on an opaque origin.
    return null;
  }
}

export function createDocumentStorage(
  instanceId: string | null,
  storage: () => Storage | null = pageStorage,
): DocumentStorage {
  return {
    read(baseKey: string, fallback: unknown): unknown {
      try {
        const text = storage()?.getItem(scopedKey(baseKey, instanceId));
        return text == null ? fallback : (JSON.parse(text) as unknown);
      } catch {
        return fallback;
      }
    },
    write(baseKey: string, value: unknown): boolean {
      try {
        const target = storage();
        if (target === null) return false;
        target.setItem(scopedKey(baseKey, instanceId), JSON.stringify(value));
        return true;
      } catch {
        // A full or refused storage loses this write only; the in-memory state stays right.
        return false;
      }
    },
    remove(baseKey: string): boolean {
      try {
        const target = storage();
        if (target === null) return false;
        target.removeItem(scopedKey(baseKey, instanceId));
        return true;
      } catch {
        return false;
      }
    },
  };
}
