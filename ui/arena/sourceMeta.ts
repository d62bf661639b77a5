// A result's source_meta rides in every snapshot every member of the room is sent, so the server
// takes at most SOURCE_META_LIMIT_BYTES of it, counted as the bytes of its compact JSON text, and
// refuses a result with more. What this client sends is shortened to fit instead, so that no play
// is refused for the length of a folder name. tests/cases/source_meta_limit.json holds the cases
// the server's tests and this client's measure alike.
export const SOURCE_META_LIMIT_BYTES = 4096;

const ELLIPSIS = "…";

export function sourceMetaBytes(meta: Record<string, unknown>): number {
  return new TextEncoder().encode(JSON.stringify(meta)).length;
}

// The fields shortened, in this order, while the whole is over the limit: the file's path keeps
// its end (the file's name), the others their beginning.
const SHORTENED: ReadonlyArray<{ field: string; keep: "end" | "start" }> = [
  { field: "file_path", keep: "end" },
  { field: "title", keep: "start" },
  { field: "title_search_key", keep: "start" },
  { field: "timestamp", keep: "start" },
  { field: "difficulty", keep: "start" },
];

function cut(characters: readonly string[], count: number, keep: "end" | "start"): string {
  if (count >= characters.length) return characters.join("");
  return keep === "end" ? ELLIPSIS + characters.slice(characters.length - count).join("") : characters.slice(0, count).join("") + ELLIPSIS;
}

// `meta` itself when it fits; else a copy with the fields above shortened to the most that fits
// (whole characters), and, if that is not enough, with only its numbers, booleans and short values.
export function fitSourceMeta(meta: Record<string, unknown>): Record<string, unknown> {
  if (sourceMetaBytes(meta) <= SOURCE_META_LIMIT_BYTES) return meta;
  const fitted: Record<string, unknown> = { ...meta };
  for (const { field, keep } of SHORTENED) {
    const value = fitted[field];
    if (typeof value !== "string") continue;
    const characters = Array.from(value);
    // The most characters kept that still fit, by bisection (each try measures the whole).
    let low = 0;
    let high = characters.length;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      fitted[field] = cut(characters, middle, keep);
      if (sourceMetaBytes(fitted) <= SOURCE_META_LIMIT_BYTES) low = middle;
      else high = middle - 1;
    }
    fitted[field] = cut(characters, low, keep);
    if (sourceMetaBytes(fitted) <= SOURCE_META_LIMIT_BYTES) return fitted;
  }
  // Something else is long (a field this client does not write): only small values are kept.
  const small: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(meta)) {
    if (typeof value === "number" || typeof value === "boolean" || value === null || (typeof value === "string" && value.length <= 64))
      small[key] = value;
  }
  return sourceMetaBytes(small) <= SOURCE_META_LIMIT_BYTES ? small : {};
}
