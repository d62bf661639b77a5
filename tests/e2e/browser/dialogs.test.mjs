// Dialogs in a real browser: the top dialog keeps the focus, so Tab never reaches the rail or the
// lobby behind it, and a join that no arena server answers ends in a dialog instead of silence.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { launchBrowser, openApp, readyPlayerParams } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The name of the dialog that holds the focus, or null when the focus is outside every dialog.
function focusedDialog(page) {
  return page.evaluate(() => {
    const dialog = document.activeElement?.closest('[role="dialog"]');
    return dialog ? document.getElementById(dialog.getAttribute("aria-labelledby"))?.textContent ?? "" : null;
  });
}

// Presses `key` `times` times and answers where the focus was after each press.
async function pressAndTrack(page, key, times) {
  const seen = [];
  for (let i = 0; i < times; i += 1) {
    await page.keyboard.press(key);
    seen.push({
      dialog: await focusedDialog(page),
      control: await page.evaluate(() => {
        const element = document.activeElement;
        const name = element?.dataset.testid ?? element?.getAttribute("aria-label") ?? element?.textContent?.trim();
        return `${element?.tagName}:${name ?? ""}`;
      }),
    });
  }
  return seen;
}

test("the setup overlay keeps Tab and Shift+Tab on its OK, and the rail behind is inert", async () => {
  const app = await openApp(browser);
  const { page } = app;
  try {
    await page.getByRole("dialog").filter({ hasText: "まずは設定を行いましょう" }).waitFor();
    assert.equal(await focusedDialog(page), "Setup Required");
    for (const key of ["Tab", "Shift+Tab"]) {
      const seen = await pressAndTrack(page, key, 4);
      assert.deepEqual(
        seen.map((where) => where.dialog),
        ["Setup Required", "Setup Required", "Setup Required", "Setup Required"],
        `${key} left the overlay`,
      );
    }
    const rail = await page.evaluate(() => {
      const nav = document.querySelector("nav");
      nav?.querySelector("button")?.focus();
      return { inert: nav?.closest("[inert]") !== null, focusInNav: nav?.contains(document.activeElement) ?? false };
    });
    assert.deepEqual(rail, { inert: true, focusInNav: false });
    assert.equal(await focusedDialog(page), "Setup Required");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test("Tab cycles through the create dialog and Escape gives the focus back to its button", async () => {
  const app = await openApp(browser, { params: readyPlayerParams("FOCUS") });
  const { page } = app;
  try {
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    const opener = page.getByRole("button", { name: "ルーム作成" });
    await opener.click();
    await page.getByRole("dialog").filter({ hasText: "新規ルーム作成" }).waitFor();
    const first = await page.evaluate(() => document.activeElement?.tagName);
    assert.equal(first, "SELECT", "the mode select takes the focus on opening");

    const stops = await page.evaluate(
      () =>
        [...document.querySelector('[role="dialog"]').querySelectorAll("button, input, select")].filter(
          (element) => !element.disabled,
        ).length,
    );
    const seen = await pressAndTrack(page, "Tab", stops + 3);
    assert.ok(
      seen.every((where) => where.dialog === "新規ルーム作成"),
      `Tab left the dialog: ${JSON.stringify(seen)}`,
    );
    assert.ok(
      seen.some((where) => where.control === "SELECT:create-mode"),
      `Tab never came round to the first control again: ${JSON.stringify(seen)}`,
    );

    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), "ルーム作成");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test("a join with no arena server behind the address shows Connection failed and stays in the lobby", async () => {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const deadApi = `http://127.0.0.1:${probe.address().port}`;
  await new Promise((resolve) => probe.close(resolve));

  const app = await openApp(browser, { api: deadApi, params: readyPlayerParams("DOWN") });
  const { page } = app;
  try {
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    await page.getByRole("button", { name: "IDを手動入力" }).click();
    const byId = page.getByRole("dialog").filter({ hasText: "IDを手動入力して参加" });
    await byId.getByPlaceholder("00000000-0000-0000-0000-000000000000").fill("room-nowhere");
    await byId.getByRole("button", { name: "参加を確定" }).click();

    const failure = page.getByRole("dialog").filter({ hasText: "Connection failed" });
    await failure.waitFor();
    await failure
      .getByText("The connection closed before room room-nowhere answered. Socket closed (1006).", { exact: true })
      .waitFor();
    assert.equal(await focusedDialog(page), "Connection failed");
    await failure.getByRole("button", { name: "OK", exact: true }).click();
    await failure.waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    assert.equal(await page.locator("#visual-capture-root").count(), 0);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
