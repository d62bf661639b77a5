// First start in the real app: the setup overlay leads to the settings, the backend checks the
// notebook folder for the tool's files, a save starts the watcher on them, and the saved settings
// bring the app straight to the lobby with the watcher running at the next start.

import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { makeTempDir } from "../shared/paths.mjs";
import { waitUntil } from "../shared/wait.mjs";
import { launchApp } from "./app.mjs";
import { bridgeState, saveScreenshot, suiteApiBaseUrl, waitForWatcher } from "./frame.mjs";
import { NotebookFolder } from "./notebook.mjs";

const FRAME_ARGS = ["--automation", "--debug-ui"];

// The folder field tidies every keystroke (a trailing separator disappears at once), so a path is
// pasted, the way a player enters a full path: one input event with the whole text.
function pasteInto(session, selector, text) {
  return session.execute(
    `const [selector, text] = arguments;
    const input = document.querySelector(selector);
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    setValue.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    return input.value;`,
    [selector, text],
  );
}

async function clickByText(session, selector, text) {
  const [element] = await session.findAllByText(selector, text);
  assert.ok(element, `no ${selector} reading "${text}"`);
  await element.click();
}

const textOf = (session, testId) =>
  session.execute(`return document.querySelector('[data-testid="${testId}"]')?.textContent ?? null;`);

describe("first start and settings", () => {
  let root;
  let dataHome;
  let app;

  before(async () => {
    root = await makeTempDir("settings");
    dataHome = path.join(root, "data");
  });

  after(async () => {
    await app?.close();
    await rm(root, { recursive: true, force: true });
  });

  test("the overlay leads to the settings, the backend checks the folder, a save starts the watcher", async () => {
    const args = [...FRAME_ARGS, "--api", suiteApiBaseUrl()];
    app = await launchApp({ page: "frame", dataHome, args });
    const { session } = app;

    await waitUntil("the setup overlay", () => textOf(session, "setup-overlay"), (text) => text?.includes("まずは設定を行いましょう"));
    await saveScreenshot(session, "settings-first-start");
    await clickByText(session, '[data-testid="setup-overlay"] button', "OK");
    await waitUntil("the settings screen", () => textOf(session, "settings-screen"), (text) => text?.includes("System Settings"));

    await (await session.find('[data-testid="settings-source-card-inf-notebook"]')).click();
    await (await session.find('[data-testid="settings-display-name"]')).sendKeys("ALICE");
    const folder = path.join(root, "notebook");
    assert.equal(await pasteInto(session, '[data-testid="settings-directory"]', `${folder}/`), folder);

    // Nothing there yet: the backend names both files the tool keeps.
    await (await session.find('[data-testid="settings-save"]')).click();
    const error = await waitUntil("the missing-files message", () => textOf(session, "settings-directory-error"), Boolean);
    const notebook = new NotebookFolder(folder);
    assert.equal(error, `必須ファイルが見つかりません: ${notebook.recentPath} / ${notebook.summaryPath}`);
    await saveScreenshot(session, "settings-missing-files");
    assert.notEqual((await bridgeState(session)).watcherState.status, "RUNNING");

    await NotebookFolder.create(folder, [{ title: "ABSOLUTE", playStyle: "SP", difficulty: "ANOTHER" }]);
    await (await session.find('[data-testid="settings-save"]')).click();
    await waitUntil("the saved status", () => textOf(session, "settings-status"), (text) => text === "Saved local settings.");
    assert.equal(await textOf(session, "settings-directory-error"), null);
    await waitForWatcher(session, notebook);
    await saveScreenshot(session, "settings-saved");

    await (await session.find('[data-testid="settings-back"]')).click();
    await waitUntil("the lobby", () => textOf(session, "lobby-screen"), (text) => text?.includes("対戦ロビーを探す"));
    assert.equal(await textOf(session, "setup-overlay"), null);

    // The next start: no overlay, and the watcher starts by itself on the saved folder.
    await app.close();
    app = await launchApp({ page: "frame", dataHome, args });
    await waitUntil("the lobby after a restart", () => textOf(app.session, "lobby-screen"), Boolean);
    await waitForWatcher(app.session, notebook);
    assert.equal(await textOf(app.session, "setup-overlay"), null);
  });
});
