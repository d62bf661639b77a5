// Small JSON values kept in localStorage. Storage can be missing, refuse access (an opaque origin)
// or hold text from an older build, so reads fall back and writes report failure instead of throwing.

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

// The stored value under `key` if it parses and passes `accept`, otherwise `fallback`.
export function readStored<T>(key: string, fallback: T, accept: (value: unknown) => value is T): T {
  try {
    const text = storage()?.getItem(key);
    if (text == null) return fallback;
    const value: unknown = JSON.parse(text);
    return accept(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

// Stores `value` as JSON; false when storage is unavailable or full.
export function writeStored(key: string, value: unknown): boolean {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(key, JSON.stringify(value));
    return true;
  } catch {
    return false;
  }
}
