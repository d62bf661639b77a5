import { afterEach, describe, expect, it, vi } from "vitest";
import { readStored, writeStored } from "./localStore";

interface Form {
  path: string;
}
const isForm = (v: unknown): v is Form =>
  typeof v === "object" && v !== null && typeof (v as Form).path === "string";
const fallback: Form = { path: "" };

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe("local store", () => {
  it("reads back what was written", () => {
    expect(writeStored("k", { path: "C:\\daken\\today_update.xml" })).toBe(true);
    expect(readStored("k", fallback, isForm)).toEqual({ path: "C:\\daken\\today_update.xml" });
  });

  it.each([
    ["nothing stored", null],
    ["text that is not JSON", "{path:"],
    ["JSON of the wrong shape", JSON.stringify({ path: 3 })],
    ["JSON null", "null"],
  ])("falls back with %s", (_name, text) => {
    if (text !== null) localStorage.setItem("k", text);
    expect(readStored("k", fallback, isForm)).toBe(fallback);
  });

  it("falls back and reports failure when storage refuses access", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("The operation is insecure.", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
    });

    expect(readStored("k", fallback, isForm)).toBe(fallback);
    expect(writeStored("k", { path: "x" })).toBe(false);
  });
});
