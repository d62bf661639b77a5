// Starts the real arena server on a free loopback port, for runs outside run.sh (the latency
// benchmark). run.sh starts the suite's own server the same way.

import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { REPO_ROOT } from "./app.mjs";

export const ARENA_SERVER_PATH = path.resolve(REPO_ROOT, process.env.CORVANA_ARENA_SERVER || "build/corvana-arena-server");

// Phases cut to fractions of a second so that a match runs in seconds.
export const SHORT_PHASES = [
  "--ready-check-seconds", "300",
  "--picking-seconds", "120",
  "--first-round-lead-seconds", "0.2",
  "--result-phase-seconds", "0.3",
  "--play-start-seconds", "1",
  "--soft-ttl-seconds", "120",
  "--result-deadline-seconds", "30",
  "--match-ttl-seconds", "900",
  "--rejoin-seconds", "30",
  "--messages-per-second", "100",
];

// Answers { apiBaseUrl, stop() }. The server names its port on its first line of output.
export async function startArenaServer({ args = SHORT_PHASES } = {}) {
  const dataDir = await mkdtemp(path.join(tmpdir(), "corvana-arena-data-"));
  const child = spawn(
    ARENA_SERVER_PATH,
    [
      "--address", "127.0.0.1",
      "--port", "0",
      "--data-dir", dataDir,
      "--chart-master", path.join(REPO_ROOT, "data", "chart-master.json"),
      ...args,
    ],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const exited = new Promise((resolve) => child.once("exit", resolve));
  let output = "";
  const stop = async () => {
    child.kill("SIGTERM");
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 3000).unref())]);
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    await rm(dataDir, { recursive: true, force: true });
  };
  try {
    const apiBaseUrl = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the arena server did not start within 10 s:\n${output}`)), 10_000);
      child.once("error", (error) => {
        clearTimeout(timer);
        reject(error);
      });
      exited.then((code) => {
        clearTimeout(timer);
        reject(new Error(`the arena server exited (${code}):\n${output}`));
      });
      child.stderr.on("data", (chunk) => {
        output += chunk;
        const match = /listening on (http:\/\/[0-9.]+:\d+)/.exec(output);
        if (match) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
    });
    return { apiBaseUrl, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
