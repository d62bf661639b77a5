// The real arena server on a free loopback port with its own temporary data folder, for tests
// and benchmarks that need a server of their own. The run.sh scripts start their suite's server
// the same way (tests/e2e/shared/lib.sh).

import { spawn } from "node:child_process";
import { rm } from "node:fs/promises";
import path from "node:path";
import { REPO_ROOT, makeTempDir, repoPath } from "./paths.mjs";

export const ARENA_SERVER_PATH = repoPath(process.env.CORVANA_ARENA_SERVER || "build/corvana-arena-server");
export const CHART_MASTER_PATH = path.join(REPO_ROOT, "data", "chart-master.json");

const START_TIMEOUT_MS = 10_000;
const STOP_GRACE_MS = 5_000;

// Answers { url, stop() } once the server accepts connections; `url` is its API base URL, which
// the server names in its "listening on" line. `args` are further server options (phase lengths,
// say). `stop()` ends the server and removes its data; a server that does not start is stopped
// before the error is thrown.
export async function startArenaServer({ args = [] } = {}) {
  const dataDir = await makeTempDir("arena");
  const child = spawn(
    ARENA_SERVER_PATH,
    ["--address", "127.0.0.1", "--port", "0", "--data-dir", dataDir, "--chart-master", CHART_MASTER_PATH, ...args],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  // Taken at once, so that an exit before anyone waits for it is not missed.
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
  let output = "";
  let started = false;
  // No pid: the binary could not be started at all, so there is nothing to end.
  const running = () => child.pid !== undefined && child.exitCode === null && child.signalCode === null;
  const stop = async () => {
    if (running()) {
      child.kill("SIGTERM");
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, STOP_GRACE_MS).unref())]);
      if (running()) {
        child.kill("SIGKILL");
        await exited;
      }
    }
    await rm(dataDir, { recursive: true, force: true });
  };
  try {
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`the arena server did not start within ${START_TIMEOUT_MS / 1000} s:\n${output}`)),
        START_TIMEOUT_MS,
      );
      child.once("error", (error) => {
        clearTimeout(timer);
        reject(error);
      });
      exited.then((status) => {
        clearTimeout(timer);
        reject(new Error(`the arena server exited (${status}):\n${output}`));
      });
      // The server logs on; its output is still read so that the pipe never fills and blocks it.
      child.stderr.on("data", (chunk) => {
        if (started) return;
        output += chunk;
        const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(output);
        if (match) {
          started = true;
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
    });
    return { url, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
