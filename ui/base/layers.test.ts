import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

// Imports run one way: app → screens → arena / capture / persistence / audio / update / dev → base.
// A folder may import itself and any folder of a lower layer, never one above it.
const ROOT = resolve(__dirname, "..");
const LAYER: Record<string, number> = {
  base: 0,
  arena: 1,
  capture: 1,
  persistence: 1,
  audio: 1,
  update: 1,
  dev: 1,
  screens: 2,
  app: 3,
};

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(entry.name) ? [path] : [];
  });
}

function topFolder(path: string): string {
  return relative(ROOT, path).split(/[\\/]/)[0] ?? "";
}

function upwardImports(): string[] {
  const found: string[] = [];
  for (const folder of Object.keys(LAYER)) {
    let files: string[];
    try {
      files = sourceFiles(join(ROOT, folder));
    } catch {
      continue;
    }
    for (const file of files) {
      const text = readFileSync(file, "utf8");
      for (const match of text.matchAll(/(?:from|import)\s*\(?\s*["'](\.[^"']+)["']/g)) {
        const target = topFolder(resolve(file, "..", match[1]!));
        if (!(target in LAYER)) continue;
        if (target !== folder && LAYER[target]! >= LAYER[folder]!) {
          // Peers of the middle layer may use each other; only upward imports are refused.
          if (LAYER[target] === LAYER[folder]) continue;
          found.push(`${relative(ROOT, file)} imports ${match[1]}`);
        }
      }
    }
  }
  return found;
}

describe("layers", () => {
  it("no folder imports a folder of a higher layer", () => {
    expect(upwardImports()).toEqual([]);
  });

  it("base imports none of the other folders", () => {
    const fromBase = sourceFiles(join(ROOT, "base")).flatMap((file) =>
      [...readFileSync(file, "utf8").matchAll(/from\s*["'](\.[^"']+)["']/g)]
        .map((m) => topFolder(resolve(file, "..", m[1]!)))
        .filter((target) => target !== "base" && target in LAYER),
    );
    expect(fromBase).toEqual([]);
  });
});
