// Filtering and searching the lobby list, against an arena server of this file's own so that
// every room in the list is known.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startArenaServer } from "../shared/arenaServer.mjs";
import { createRoom } from "../shared/rooms.mjs";
import { launchBrowser, lobbyRooms, openApp, readyPlayerParams } from "./harness.mjs";

let browser;
let arena;
before(async () => {
  arena = await startArenaServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await arena?.stop();
});

test("filters and search narrow the list, and the count follows the visible rows", async () => {
  const seeded = [
    { room_comment: "Kaiden practice", mode: "ARENA", play_style: "SP", level_filter: "LV12" },
    { room_comment: "", mode: "BPL", play_style: "DP", level_filter: "LV10", win_metric: "MISSCOUNT" },
    { room_comment: "", mode: "ARENA", play_style: "DP", level_filter: "ANY" },
    { room_comment: "  weapon songs  ", mode: "ARENA", play_style: "SP", level_filter: "LV8_10" },
  ];
  const ids = [];
  for (const settings of seeded) ids.push((await createRoom(arena.url, settings)).room_id);
  // Rooms without a comment show the mode label and the play style; comments are trimmed.
  const names = ["Kaiden practice", "BPL (3 STAGE) DP", "ARENA DP", "weapon songs"];
  // The list keeps the server's order, whatever that is.
  const serverOrder = (await lobbyRooms(arena.url)).map((room) => names[ids.indexOf(room.roomId)]);
  assert.deepEqual([...serverOrder].sort(), [...names].sort());
  const inServerOrder = (subset) => serverOrder.filter((name) => subset.includes(name));

  const app = await openApp(browser, { api: arena.url, params: readyPlayerParams("FILTR") });
  const { page } = app;
  try {
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    const rows = page.getByRole("listitem").filter({ has: page.getByRole("button", { name: "参加", exact: true }) });
    await page.getByText("4 個のロビーがアクティブです", { exact: true }).waitFor();
    const shownNames = async () => {
      const shown = [];
      for (const row of await rows.all()) {
        const text = await row.innerText();
        const name = names.find((candidate) => text.includes(candidate));
        shown.push(name ?? `unknown row: ${text}`);
      }
      return shown;
    };
    assert.deepEqual(await shownNames(), serverOrder);
    await rows.filter({ hasText: "BPL (3 STAGE) DP" }).getByText("MISSCOUNT", { exact: true }).waitFor();
    await rows.filter({ hasText: "weapon songs" }).getByText("Lv8～10", { exact: true }).waitFor();

    const selectWith = (firstOption) =>
      page.locator("select").filter({ has: page.locator("option", { hasText: firstOption }) });
    const mode = selectWith("モード: すべて");
    const style = selectWith("プレイスタイル: すべて");
    const level = selectWith("難易度: すべて");
    const search = page.getByPlaceholder("部屋コメントで検索...");
    assert.deepEqual(await mode.locator("option").allInnerTexts(), ["モード: すべて", "ARENA", "BPL (3 STAGE)"]);
    assert.deepEqual(await style.locator("option").allInnerTexts(), ["プレイスタイル: すべて", "SP", "DP"]);
    assert.deepEqual(await level.locator("option").allInnerTexts(), [
      "難易度: すべて",
      "制限なし",
      "Lv8～10",
      "Lv10",
      "Lv11",
      "Lv12",
    ]);

    const cases = [
      { mode: "BPL (3 STAGE)", expected: ["BPL (3 STAGE) DP"] },
      { style: "DP", expected: ["BPL (3 STAGE) DP", "ARENA DP"] },
      { mode: "ARENA", style: "DP", expected: ["ARENA DP"] },
      { level: "Lv12", expected: ["Kaiden practice"] },
      { level: "制限なし", expected: ["ARENA DP"] },
      { mode: "ARENA", level: "Lv10", expected: [] },
      // Search matches the display name, so a room without a comment is found by its mode.
      { search: "arena", expected: ["ARENA DP"] },
      { search: "  KAIDEN ", expected: ["Kaiden practice"] },
      { search: "stage", expected: ["BPL (3 STAGE) DP"] },
      { search: ids[3], expected: ["weapon songs"] },
      { style: "SP", search: "e", expected: ["Kaiden practice", "weapon songs"] },
      { style: "DP", search: "kaiden", expected: [] },
      { expected: names },
    ];
    for (const entry of cases) {
      const label = JSON.stringify(entry);
      await mode.selectOption({ label: entry.mode ?? "モード: すべて" });
      await style.selectOption({ label: entry.style ?? "プレイスタイル: すべて" });
      await level.selectOption({ label: entry.level ?? "難易度: すべて" });
      await search.fill(entry.search ?? "");
      await page.getByText(`${entry.expected.length} 個のロビーがアクティブです`, { exact: true }).waitFor();
      assert.deepEqual(await shownNames(), inServerOrder(entry.expected), label);
      assert.equal(
        await page.getByText("公開中のロビーがありません。", { exact: true }).count(),
        entry.expected.length === 0 ? 1 : 0,
        `${label}: empty-list text`,
      );
    }
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
