// Every screen and dialog at the largest and the smallest supported window size: nothing runs
// out of the window sideways, every dialog's buttons can be reached, and a screenshot of each is
// kept in build/e2e-browser/ for a look by eye.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startArenaServer } from "../shared/arenaServer.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { launchBrowser, leaveRoomAsHost, openApp, readyPlayerParams, screenshot, VIEWPORTS } from "./harness.mjs";

let browser;
// The longest comment a room may have, in the wide glyphs that take the most room.
const LONG_COMMENT = "☆12地力S+ 練習中 / 武器曲投げ合い ".repeat(4).slice(0, 80);

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A server of the test's own with a private room (long comment, four players), a public room and
// a BPL room without a comment.
async function seededArena() {
  const arena = await startArenaServer();
  try {
    const privateRoom = await createRoom(arena.url, {
      visibility: "PRIVATE",
      room_comment: LONG_COMMENT,
      max_players: 4,
    });
    const publicRoom = await createRoom(arena.url, { room_comment: "weapon songs", level_filter: "LV8_10" });
    await createRoom(arena.url, { mode: "BPL", play_style: "DP", win_metric: "MISSCOUNT", level_filter: "LV12" });
    return { arena, privateRoom, publicRoom };
  } catch (error) {
    await arena.stop();
    throw error;
  }
}

async function assertNoSidewaysOverflow(page, what) {
  const { scrollWidth, innerWidth } = await page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    innerWidth: window.innerWidth,
  }));
  assert.ok(scrollWidth <= innerWidth, `${what}: the page is ${scrollWidth} px wide in a ${innerWidth} px window`);
}

// Each button of the dialog, scrolled to if need be, lies wholly inside the window.
async function assertDialogReachable(page, dialog, what) {
  const viewport = page.viewportSize();
  const panel = await dialog.boundingBox();
  assert.ok(panel.width <= viewport.width, `${what}: the dialog is wider than the window`);
  for (const button of await dialog.getByRole("button").all()) {
    if (!(await button.isVisible())) continue;
    await button.scrollIntoViewIfNeeded();
    const box = await button.boundingBox();
    const name = (await button.getAttribute("aria-label")) ?? (await button.innerText());
    assert.ok(
      box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width + 0.5 && box.y + box.height <= viewport.height + 0.5,
      `${what}: button ${JSON.stringify(name)} lies outside the window at ${JSON.stringify(box)}`,
    );
  }
}

for (const [sizeName, viewport] of Object.entries(VIEWPORTS)) {
  const size = `${viewport.width}x${viewport.height}`;

  test(`screens at ${size} (${sizeName})`, async (t) => {
    const { arena, privateRoom, publicRoom } = await seededArena();
    t.after(() => arena.stop());
    const first = await openApp(browser, { api: arena.url, viewport });
    try {
      const { page } = first;
      const overlay = page.getByRole("dialog").filter({ hasText: "まずは設定を行いましょう" });
      await overlay.waitFor();
      await assertDialogReachable(page, overlay, "setup overlay");
      await screenshot(page, `setup-overlay-${size}`);
      await overlay.getByRole("button", { name: "OK", exact: true }).click();
      await page.getByRole("heading", { name: "System Settings" }).waitFor();
      await assertNoSidewaysOverflow(page, "settings");
      await screenshot(page, `settings-${size}`);
      const save = page.getByRole("button", { name: "設定を保存して反映" });
      await save.scrollIntoViewIfNeeded();
      assert.equal(await save.isVisible(), true);
    } finally {
      await first.close();
    }

    const app = await openApp(browser, { api: arena.url, viewport, params: readyPlayerParams("LOOK") });
    try {
      const { page } = app;
      await page.getByText("3 個のロビーがアクティブです", { exact: true }).waitFor();
      await page.getByText(LONG_COMMENT.trim(), { exact: true }).waitFor();
      await assertNoSidewaysOverflow(page, "lobby");
      await screenshot(page, `lobby-${size}`);

      await page.getByRole("button", { name: "ルーム作成" }).click();
      const create = page.getByRole("dialog").filter({ hasText: "新規ルーム作成" });
      await create.waitFor();
      await assertDialogReachable(page, create, "create dialog");
      await screenshot(page, `create-dialog-${size}`);
      await create.getByRole("button", { name: "キャンセル" }).click();

      await page.getByRole("button", { name: "IDを手動入力" }).click();
      const byId = page.getByRole("dialog").filter({ hasText: "IDを手動入力して参加" });
      await byId.waitFor();
      await byId.getByPlaceholder("00000000-0000-0000-0000-000000000000").fill(privateRoom.room_id);
      const wrong = privateRoom.settings.join_code.startsWith("A") ? "BBBBBBBB" : "AAAAAAAA";
      await byId.getByPlaceholder("例: A1B2C3D4").fill(wrong);
      await assertDialogReachable(page, byId, "join by id");
      await screenshot(page, `join-by-id-${size}`);
      await byId.getByRole("button", { name: "参加を確定" }).click();
      const rejection = page.getByRole("dialog").filter({ hasText: "合言葉が一致しませんでした" });
      await rejection.waitFor();
      await assertDialogReachable(page, rejection, "room error dialog");
      await screenshot(page, `error-dialog-${size}`);
      await rejection.getByRole("button", { name: "OK", exact: true }).click();
      // The join-by-id dialog stays open under the error for another try.
      await byId.getByRole("button", { name: "キャンセル" }).click();

      const rows = page.getByRole("listitem").filter({ has: page.getByRole("button", { name: "参加", exact: true }) });
      await rows.filter({ hasText: LONG_COMMENT.trim() }).getByRole("button", { name: "参加", exact: true }).click();
      const prompt = page.getByRole("dialog").filter({ hasText: "合言葉が必要です" });
      await prompt.waitFor();
      await prompt.getByPlaceholder("••••••••").pressSequentially("abcd");
      await assertDialogReachable(page, prompt, "join-code prompt");
      await screenshot(page, `join-code-prompt-${size}`);
      await prompt.getByRole("button", { name: "キャンセル" }).click();

      await rows.filter({ hasText: "weapon songs" }).getByRole("button", { name: "参加", exact: true }).click();
      await page.locator("#visual-capture-root").waitFor();
      await page.getByText(publicRoom.room_id, { exact: true }).first().waitFor();
      await assertNoSidewaysOverflow(page, "room view");
      await screenshot(page, `room-view-${size}`);
      await leaveRoomAsHost(page);
      await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
      assert.deepEqual(app.pageErrors, []);
    } finally {
      await app.close();
    }
  });
}
