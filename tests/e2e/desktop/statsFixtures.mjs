// The UI's own synthetic match histories (the fixtures of its statistics tests), bundled for node,
// for the desktop tests and benchmarks that store a history in the real app.

import path from "node:path";
import { REPO_ROOT, requireFromUi } from "../shared/paths.mjs";

export async function loadStatsFixtures() {
  const esbuild = requireFromUi("esbuild");
  const built = await esbuild.build({
    entryPoints: [path.join(REPO_ROOT, "ui", "persistence", "battleStatsFixtures.ts")],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  return import(`data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString("base64")}`);
}
