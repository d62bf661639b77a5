// Commands from the page to the backend and back, through the app's real bridge.

import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { invokeCommand, invokeOk, launchApp, recordedEvents, testIdText } from "./app.mjs";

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
