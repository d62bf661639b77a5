// The work of scripts/render-scenarios (which provides the X display): one app under WebDriver,
// each scenario shown in turn with auto-capture, every PNG the page saves checked.
//
//   node scripts/render-scenarios.mjs OUTPUT_DIR [SCENARIO_ID...]

import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { decodePng, distinctColours } from "../tests/e2e/desktop/png.mjs";
import { startDriver } from "../tests/e2e/desktop/webdriver.mjs";
import { repoPath } from "../tests/e2e/shared/paths.mjs";

const READY_TIMEOUT_MS = 20_000;
const CAPTURE_TIMEOUT_MS = 20_000;
const POLL_MS = 50;
// A screen drawn at all has text, borders and accents; a blank or failed drawing has a handful.
const MIN_COLOURS = 16;
const CAPTURE_DELAY_MS = 300;

const [outDir, ...requested] = process.argv.slice(2);
if (!outDir) {
  console.error("usage: node scripts/render-scenarios.mjs OUTPUT_DIR [SCENARIO_ID...]");
  process.exit(2);
}
const appPath = repoPath(process.env.CORVANA_APP || "build/corvana-dadir");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function poll(what, probe, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last.done) return last.value;
    if (Date.now() >= deadline) throw new Error(`${what}: ${last.why ?? "timed out"}`);
    await sleep(POLL_MS);
  }
}

// The scenario's page state: its ready mark and what the badge says of the capture.
function pageMarks(session) {
  return session.execute(
    `const root = document.documentElement;
    const error = document.querySelector(".visual-scenario-error");
    return {
      readyState: document.readyState,
      scenario: root.dataset.visualScenario ?? null,
      ready: root.dataset.visualReady ?? null,
      captureError: error ? error.textContent : null,
      catalogue: window.__corvanaVisualScenarios ?? null,
    };`,
  );
}

async function checkedPng(file) {
  const bytes = await readFile(file);
  const image = decodePng(bytes);
  if (image.width < 1 || image.height < 1) throw new Error(`${file}: empty image`);
  const colours = distinctColours(image, MIN_COLOURS);
  if (colours < MIN_COLOURS) throw new Error(`${file}: only ${colours} colours, the screen looks blank`);
  return { width: image.width, height: image.height, bytes: bytes.length };
}

function scenarioUrl(entryUrl, id) {
  const url = new URL(entryUrl);
  url.search = new URLSearchParams({ scenario: id, capture: "1", captureDelayMs: String(CAPTURE_DELAY_MS) }).toString();
  return url.toString();
}

async function render(session, entryUrl, id) {
  const file = path.join(outDir, `${id}.png`);
  await rm(file, { force: true });
  await session.command("POST", "/url", { url: scenarioUrl(entryUrl, id) });
  await poll(
    `${id}: visualReady`,
    async () => {
      const page = await pageMarks(session);
      if (page.ready === "error") throw new Error(`${id}: the app does not know this scenario (visualReady = "error")`);
      return page.ready === "true" && page.scenario === id ? { done: true, value: page } : { done: false, why: `visualReady = ${page.ready}` };
    },
    READY_TIMEOUT_MS,
  );
  return poll(
    `${id}: capture`,
    async () => {
      const page = await pageMarks(session);
      if (page.captureError) throw new Error(`${id}: capture failed: ${page.captureError}`);
      const size = await stat(file).then((s) => s.size, () => 0);
      if (size === 0) return { done: false, why: `no ${path.basename(file)} yet` };
      try {
        return { done: true, value: await checkedPng(file) };
      } catch (error) {
        // Still being written, or broken: the last attempt's reason is reported on timeout.
        return { done: false, why: error.message };
      }
    },
    CAPTURE_TIMEOUT_MS,
  );
}

async function main() {
  const dataHome = await mkdtemp(path.join(tmpdir(), "corvana-scenarios-"));
  const env = { ...process.env, XDG_DATA_HOME: dataHome, CORVANA_CAPTURE_DIR: path.resolve(outDir) };
  const driver = await startDriver({ env });
  let session;
  const failures = [];
  try {
    // The first page is an unknown scenario: it starts scenario mode, which lists the catalogue.
    session = await driver.newSession({
      alwaysMatch: { "webkitgtk:browserOptions": { binary: appPath, args: ["--automation", "--scenario", "-catalogue-"] } },
    });
    const first = await poll(
      "the catalogue",
      async () => {
        const page = await pageMarks(session);
        return page.ready === "error" && page.catalogue ? { done: true, value: page } : { done: false, why: `visualReady = ${page.ready}` };
      },
      READY_TIMEOUT_MS,
    );
    const entryUrl = await session.url();
    const ids = requested.length ? requested : first.catalogue.map((entry) => entry.id);
    for (const id of ids) {
      try {
        const started = Date.now();
        const png = await render(session, entryUrl, id);
        console.log(`ok   ${id}.png ${png.width}x${png.height} (${png.bytes} bytes, ${Date.now() - started} ms)`);
      } catch (error) {
        failures.push(id);
        console.log(`FAIL ${error.message}`);
      }
    }
  } finally {
    if (session) await session.delete().catch(() => {});
    await driver.stop();
    await rm(dataHome, { recursive: true, force: true });
  }
  if (failures.length) {
    console.error(`render-scenarios: ${failures.length} scenario(s) failed: ${failures.join(", ")}`);
    process.exit(1);
  }
  console.log(`render-scenarios: every scenario written to ${path.resolve(outDir)}`);
}

main().catch((error) => {
  console.error(`render-scenarios: ${error.stack ?? error.message}`);
  process.exit(1);
});
