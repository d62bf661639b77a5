// Commands from the page to the backend and back, through the app's real bridge, and only from
// the app's own page.

import assert from "node:assert/strict";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { APP_ORIGIN, APP_PATH, DIAGNOSTICS_ARGS, invokeCommand, invokeOk, launchApp, recordedEvents, testIdText } from "./app.mjs";
import { makeSigningKey, releaseComment, signPackage, startUpdateEndpoint } from "./updateEndpoint.mjs";

const NO_PATHS = { dakenTodayUpdateXml: "", notebookExportRecentJson: "", notebookRecordsRecentJson: "" };

describe("command bridge", () => {
  let app;
  let folders;
  let root;

  before(async () => {
    root = await makeTempDir("folders");
    // One folder per situation a score tool's folder can be in.
    folders = {
      empty: path.join(root, "empty"),
      daken: path.join(root, "daken"),
      notebookHalf: path.join(root, "notebook-half"),
      folderInPlace: path.join(root, "folder-in-place"),
    };
    await mkdir(folders.empty);
    await mkdir(folders.daken);
    await writeFile(path.join(folders.daken, "today_update.xml"), "<Items/>\n");
    await mkdir(path.join(folders.notebookHalf, "export"), { recursive: true });
    await writeFile(path.join(folders.notebookHalf, "export", "recent.json"), "{}\n");
    await mkdir(path.join(folders.folderInPlace, "today_update.xml"), { recursive: true });
    app = await launchApp();
  });

  after(async () => {
    await app?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test("get_source_watcher_state answers the start-up state", async () => {
    assert.deepEqual(await invokeOk(app.session, "get_source_watcher_state", {}), {
      status: "IDLE",
      source: null,
      watchedPaths: [],
      detail: "Watcher not started.",
      lastEventAtMs: null,
    });
  });

  test("validate_source_directory lists the files a folder lacks", async () => {
    const cases = [
      { source: "inf_daken_counter", folder: folders.empty, missing: [path.join(folders.empty, "today_update.xml")] },
      { source: "inf_daken_counter", folder: folders.daken, missing: [] },
      {
        source: "inf-notebook",
        folder: folders.notebookHalf,
        missing: [path.join(folders.notebookHalf, "records", "summary.json")],
      },
      // A folder where the file should be is no file.
      {
        source: "inf_daken_counter",
        folder: folders.folderInPlace,
        missing: [path.join(folders.folderInPlace, "today_update.xml")],
      },
    ];
    for (const { source, folder, missing } of cases) {
      const result = await invokeOk(app.session, "validate_source_directory", {
        request: { source, directoryPath: folder },
      });
      assert.deepEqual(result, { missingPaths: missing }, `${source} in ${path.basename(folder)}`);
    }
  });

  test("the page's Validate button shows the missing file", async () => {
    const input = await app.session.find('[data-testid="folder-input"]');
    await input.clear();
    await input.sendKeys(folders.empty);
    await (await app.session.find('[data-testid="validate-button"]')).click();
    const result = await waitUntil(
      "the validate result",
      () =>
        app.session.execute(
          `const result = document.querySelector('[data-testid="validate-result"]');
          return result && {
            count: result.dataset.missingCount,
            paths: [...result.querySelectorAll('[data-testid="missing-path"]')].map((li) => li.textContent),
          };`,
        ),
    );
    assert.deepEqual(result, { count: "1", paths: [path.join(folders.empty, "today_update.xml")] });
  });

  test("rejected commands come back with the backend's exact text", async () => {
    const missingFolder = path.join(root, "not-there");
    const cases = [
      {
        command: "start_source_watcher",
        args: { request: { sourcePaths: NO_PATHS } },
        error: "invalid args `request` for command `start_source_watcher`: missing field `source`",
      },
      {
        command: "start_source_watcher",
        args: {},
        error: "invalid args `request` for command `start_source_watcher`: command requires the argument `request`",
      },
      {
        command: "validate_source_directory",
        args: { request: { source: "inf_daken", directoryPath: folders.empty } },
        error:
          "invalid args `request` for command `validate_source_directory`: unknown variant `inf_daken`, " +
          "expected `inf_daken_counter` or `inf-notebook` for field `source`",
      },
      {
        command: "validate_source_directory",
        args: { request: { source: "inf_daken_counter", directoryPath: 7 } },
        error:
          "invalid args `request` for command `validate_source_directory`: " +
          "invalid type: an integer, expected a string for field `directoryPath`",
      },
      {
        command: "start_source_watcher",
        args: { request: { source: "inf_daken_counter", sourcePaths: { ...NO_PATHS, dakenTodayUpdateXml: "  " } } },
        error: "Set inf_daken_counter / today_update.xml before starting the watcher.",
      },
      {
        command: "start_source_watcher",
        args: {
          request: {
            source: "inf_daken_counter",
            sourcePaths: { ...NO_PATHS, dakenTodayUpdateXml: path.join(missingFolder, "today_update.xml") },
          },
        },
        error: `Cannot watch ${path.join(missingFolder, "today_update.xml")} because ${missingFolder} is not an existing directory.`,
      },
      { command: "no_such_command", args: {}, error: "unknown command no_such_command" },
    ];
    for (const { command, args, error } of cases) {
      assert.deepEqual(
        await invokeCommand(app.session, command, args),
        { ok: false, error, name: "BackendError" },
        `${command} ${JSON.stringify(args)}`,
      );
    }
    // None of the refused starts touched the watcher.
    const state = await invokeOk(app.session, "get_source_watcher_state", {});
    assert.equal(state.status, "IDLE");
    assert.deepEqual(await recordedEvents(app.session), []);
  });

  test("the page shows an argument error in its error line, and clears it on the next success", async () => {
    await app.session.execute(`document.querySelector('[data-testid="debug-invalid-args"]').click();`);
    const shown = await waitUntil(
      "the error line",
      () => app.session.execute(`return document.querySelector('[data-testid="error-line"]')?.textContent ?? null;`),
      (text) => text !== null,
    );
    assert.equal(shown, "invalid args `request` for command `start_source_watcher`: missing field `source`");

    await (await app.session.find('[data-testid="refresh-button"]')).click();
    await waitUntil(
      "the error line to go after a successful refresh",
      () => app.session.findAll('[data-testid="error-line"]'),
      (found) => found.length === 0,
    );
    assert.equal(await testIdText(app.session, "watcher-status"), "IDLE");
  });
});

// A page from elsewhere, served on loopback, that would install an update and write a file
// through the bridge, and report what it got.
const FOREIGN_PAGE = `<!doctype html><title>elsewhere</title><script>
const call = (command, args) => window.webkit.messageHandlers.corvana.postMessage({ command, args });
(async () => {
  const report = {};
  try {
    const found = await call("plugin:updater|check", {});
    await call("plugin:updater|download", { rid: found.rid });
    await call("plugin:updater|install", { rid: found.rid });
    report.installed = true;
  } catch (error) {
    report.error = String(error && error.message ? error.message : error);
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(report) });
})();
</script>`;

async function startForeignSite() {
  const asked = [];
  const server = createServer((request, response) => {
    asked.push(request.url);
    response.writeHead(200, { "content-type": "text/html" }).end(FOREIGN_PAGE);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    pageUrl: `${origin}/foreign.html`,
    asked,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

describe("the bridge answers only the app's own page", () => {
  let app;
  let site;
  let endpoint;
  let folder;
  let installTarget;
  let original;

  before(async () => {
    site = await startForeignSite();
    // An update the foreign page could install if it reached the bridge.
    folder = await makeTempDir("bridge-update");
    installTarget = path.join(folder, "corvana-dadir");
    await copyFile(APP_PATH, installTarget);
    original = await readFile(installTarget);
    const key = makeSigningKey();
    const pkg = Buffer.from("#!/bin/sh\necho installed by a foreign page\n");
    endpoint = await startUpdateEndpoint({ version: "1.1.0", package: pkg, signature: signPackage(key, pkg, releaseComment("1.1.0")) });
    app = await launchApp({
      args: [
        ...DIAGNOSTICS_ARGS,
        "--update-endpoint",
        endpoint.manifestUrl,
        "--update-pubkey",
        key.pubkey,
        "--update-install-path",
        installTarget,
      ],
    });
  });

  after(async () => {
    await app?.close();
    await endpoint?.close();
    await site?.close();
    if (folder) await rm(folder, { recursive: true, force: true });
  });

  // The app says on standard error (the driver's output) each time it refuses a page.
  const refusals = () =>
    app.driver.output.join("").split("\n").filter((line) => line.includes(`refused to load a page of ${site.origin}`)).length;

  const ways = [
    {
      name: "a link in the page",
      go: () =>
        app.session.execute(
          `const link = document.createElement("a");
          link.href = arguments[0];
          link.textContent = "elsewhere";
          document.body.append(link);
          link.click();`,
          [site.pageUrl],
        ),
    },
    {
      name: "WebDriver's navigation",
      // A refused navigation never finishes loading: the driver waits for its page-load timeout,
      // shortened here, and says so, which is not the point.
      go: async () => {
        await app.session.command("POST", "/timeouts", { pageLoad: 1000 });
        try {
          await app.session.command("POST", "/url", { url: site.pageUrl }).catch(() => undefined);
        } finally {
          await app.session.command("POST", "/timeouts", { pageLoad: 300_000 });
        }
      },
    },
    {
      name: "a frame in the page",
      go: () =>
        app.session.execute(
          `const frame = document.createElement("iframe");
          frame.src = arguments[0];
          document.body.append(frame);`,
          [site.pageUrl],
        ),
    },
  ];
  for (const [index, way] of ways.entries()) {
    test(`a foreign page opened by ${way.name} is refused and calls nothing`, async () => {
      await way.go();
      await waitUntil("the app to refuse the foreign page", refusals, (count) => count >= index + 1);
      assert.deepEqual(site.asked, [], "the foreign page was fetched");
      assert.ok((await app.session.url()).startsWith(`${APP_ORIGIN}/`), "the view left the app's page");
      // The app's own page still drives the backend.
      assert.equal((await invokeOk(app.session, "get_source_watcher_state", {})).status, "IDLE");
      assert.deepEqual(endpoint.requests, [], "something asked the update endpoint");
      assert.ok((await readFile(installTarget)).equals(original), "the installed program changed");
    });
  }
});
