// Where the end-to-end suites and the benchmarks find the repository's parts, the UI's npm
// packages and their temporary folders.

import { mkdtemp } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");

// A path given relative to the repository root (as the suites' environment variables are), made
// absolute; an absolute one stays as it is.
export function repoPath(relativeOrAbsolute) {
  return path.resolve(REPO_ROOT, relativeOrAbsolute);
}

// The suites live outside ui/; the packages they drive the app with (playwright-core, ws) are
// the UI's development packages.
export const requireFromUi = createRequire(path.join(REPO_ROOT, "ui", "package.json"));

// A fresh folder in the run's temporary folder (run.sh points TMPDIR into its own work folder,
// so whatever a killed test leaves behind goes with the run).
export function makeTempDir(prefix) {
  return mkdtemp(path.join(tmpdir(), `corvana-e2e-${prefix}-`));
}
