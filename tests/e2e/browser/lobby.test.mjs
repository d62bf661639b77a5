// Rooms from the lobby against the real arena server: creating public and private rooms, joining
// with and without the code, the join rejections a player meets, the list's refresh and the join
// code fields. Every player is a separate browser context, as separate machines would be.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRoom } from "../shared/rooms.mjs";
import { waitUntil } from "../shared/wait.mjs";
import {
  launchBrowser,
  lobbyRooms,
  openApp,
  readyPlayerParams,
  screenshot,
  serverRoomByComment,
  sharedArenaUrl,
  uniqueTag,
  leaveRoomAsHost,
} from "./harness.mjs";

const JOIN_CODE = /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{8}$/;
const LENGTH_ERROR = "8 文字で入力してください";
const ALPHABET_ERROR = "A-Z / 2-9 を使用してください（I/O/0/1 を除く）";
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
const CODE_ERRORS = new RegExp(`^(${escaped(LENGTH_ERROR)}|${escaped(ALPHABET_ERROR)})$`);

let browser;
let api;
const openApps = [];
before(async () => {
  api = sharedArenaUrl();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function closeAll() {
  while (openApps.length) await openApps.pop().close();
}

// A player whose settings are complete from the start, looking at the lobby.
async function openLobby(name, options = {}) {
  const app = await openApp(browser, { params: readyPlayerParams(name), ...options });
  openApps.push(app);
  await app.page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
  return app;
}

function roomRows(page) {
  return page.getByRole("listitem").filter({ has: page.getByRole("button", { name: "参加", exact: true }) });
}

function roomRow(page, name) {
  return roomRows(page).filter({ hasText: name });
}

function dialogWith(page, text) {
  return page.getByRole("dialog").filter({ hasText: text });
}

// The room view fills the window: no rail, no lobby, the room's summary with its id.
async function waitForRoomView(page, roomId) {
  await page.locator("#visual-capture-root").waitFor();
  await page.getByText(roomId, { exact: true }).first().waitFor();
  assert.equal(await page.getByRole("navigation").count(), 0, "the rail is shown beside the room");
  assert.equal(await page.getByRole("heading", { name: "対戦ロビーを探す" }).count(), 0);
}

function lastJoin(app) {
  const joins = app.socket.sent.filter((message) => message.type === "ROOM_JOIN");
  assert.ok(joins.length > 0, "no ROOM_JOIN was sent");
  return joins.at(-1);
}

// Opens the create dialog, applies `fill` to it and presses the create button (`press` is the
// locator action); answers the request body the app sent and the server's response.
async function createRoomFromLobby(page, fill, press = "click") {
  await page.getByRole("button", { name: "ルーム作成" }).click();
  const dialog = dialogWith(page, "新規ルーム作成");
  await dialog.waitFor();
  await fill(dialog);
  const responsePromise = page.waitForResponse(
    (response) => response.url().endsWith("/api/rooms") && response.request().method() === "POST",
  );
  await dialog.getByRole("button", { name: "ルームを作成する" })[press]();
  const response = await responsePromise;
  assert.ok(response.ok(), `create answered ${response.status()}`);
  return { sent: JSON.parse(response.request().postData()), created: await response.json() };
}

// The room error dialog of a join rejection: not blocking and without a code.
async function expectJoinRejection(page, description) {
  const dialog = dialogWith(page, description);
  await dialog.waitFor();
  for (const text of ["Room Error", "参加できません", description, "Connection Issue"]) {
    await dialog.getByText(text, { exact: true }).filter({ visible: true }).first().waitFor();
  }
  assert.doesNotMatch(await dialog.innerText(), /Code:/);
  return dialog;
}

describe("creating and joining rooms", { concurrency: false }, () => {
  after(closeAll);

  test("a public room: the creator joins without a code even when one was typed, and can leave", async () => {
    const host = await openLobby("HOSTA");
    const { page } = host;
    const tag = uniqueTag("pub");
    const { sent, created } = await createRoomFromLobby(page, async (dialog) => {
      for (const text of ["Rule Settings", "Visibility", "Room Comment", "対戦モード", "勝敗基準", "最大人数"]) {
        await dialog.getByText(text, { exact: true }).filter({ visible: true }).first().waitFor();
      }
      const code = dialog.getByPlaceholder("任意（未入力でパスワードなし）");
      await code.pressSequentially("abcd2345");
      assert.equal(await code.inputValue(), "ABCD2345");
      await dialog.getByPlaceholder("例：☆12地力S+ 練習中 / 武器曲投げ合い").fill(tag);
    });
    assert.deepEqual(sent, {
      visibility: "PUBLIC",
      join_code: "ABCD2345",
      mode: "ARENA",
      win_metric: "SCORE",
      play_style: "SP",
      level_filter: "ANY",
      room_comment: tag,
      max_players: 2,
    });
    await waitForRoomView(page, created.room_id);

    const join = lastJoin(host);
    assert.equal(join.room_id, created.room_id);
    assert.equal(join.payload.display_name, "HOSTA");
    assert.equal(join.payload.source, "inf-notebook");
    assert.equal("join_code" in join.payload, false, "the creator of a public room sent a join code");
    const listed = await serverRoomByComment(api, tag, (room) => room.currentPlayers === 1);
    assert.equal(listed.ownerDisplayName, "HOSTA");
    assert.equal(listed.hasJoinCode, false);

    await leaveRoomAsHost(page);
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    await page.getByRole("navigation").waitFor();
    assert.ok(host.socket.sent.some((message) => message.type === "ROOM_LEAVE"), "no ROOM_LEAVE was sent");
    await waitUntil(
      "the server to forget the player who left",
      async () => (await lobbyRooms(api)).find((room) => room.roomId === created.room_id),
      (room) => room === undefined || room.currentPlayers === 0,
    );
    assert.deepEqual(host.pageErrors, []);
  });

  test("a private room: the server makes the code, a wrong code is refused, the right one joins", async () => {
    const host = await openLobby("HOSTB");
    const tag = uniqueTag("priv");
    const { sent, created } = await createRoomFromLobby(host.page, async (dialog) => {
      await dialog.getByRole("button", { name: "PRIVATE", exact: true }).click();
      await dialog.getByPlaceholder("空欄なら自動生成").waitFor();
      await dialog.getByPlaceholder("例：☆12地力S+ 練習中 / 武器曲投げ合い").fill(tag);
    });
    assert.equal(sent.visibility, "PRIVATE");
    assert.equal(sent.join_code, null);
    const code = created.settings.join_code;
    assert.match(code, JOIN_CODE);
    await waitForRoomView(host.page, created.room_id);
    assert.equal(lastJoin(host).payload.join_code, code, "the creator did not join with the server's code");

    // Another player finds the room with its lock and is asked for the code.
    const guest = await openLobby("GUESTB");
    const { page } = guest;
    await page.getByPlaceholder("部屋コメントで検索...").fill(tag);
    const row = roomRow(page, tag);
    await row.waitFor();
    await row.getByText("1 / 2").waitFor();
    await row.getByRole("button", { name: "参加", exact: true }).click();
    const prompt = dialogWith(page, "合言葉が必要です");
    await prompt.waitFor();
    await prompt.getByText(`「${tag}」に参加するにはホストが設定した合言葉を入力してください。`).waitFor();
    await prompt.getByText("Enter Join Code", { exact: true }).waitFor();
    await prompt.getByText("Verification Required", { exact: true }).waitFor();
    const field = prompt.getByPlaceholder("••••••••");
    assert.equal(await field.evaluate((input) => input === document.activeElement), true, "the code field has no focus");
    assert.equal(await field.getAttribute("type"), "password");
    const confirm = prompt.getByRole("button", { name: "参加する", exact: true });
    assert.equal(await confirm.isEnabled(), false, "参加する is enabled without a code");

    // A wrong code of the right form reaches the server, which refuses it.
    const wrong = code[0] === "A" ? `B${code.slice(1)}` : `A${code.slice(1)}`;
    await field.pressSequentially(wrong.toLowerCase());
    assert.equal(await field.inputValue(), wrong);
    await prompt.getByRole("button", { name: "合言葉を表示" }).click();
    assert.equal(await field.getAttribute("type"), "text");
    await prompt.getByRole("button", { name: "合言葉を隠す" }).waitFor();
    await confirm.click();
    assert.equal(await prompt.count(), 0, "the prompt stays open after the join was handed over");
    const rejection = await expectJoinRejection(page, "合言葉が一致しませんでした");
    assert.equal(lastJoin(guest).payload.join_code, wrong);
    await rejection.getByRole("button", { name: "OK", exact: true }).click();
    assert.equal(await rejection.count(), 0);
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    assert.equal((await serverRoomByComment(api, tag)).currentPlayers, 1);

    // Joining by id with the right code; the id and code are trimmed and the code upper-cased.
    await page.getByRole("button", { name: "IDを手動入力" }).click();
    const byId = dialogWith(page, "IDを手動入力して参加");
    await byId.waitFor();
    await byId.getByText("Room ID (UUID)", { exact: true }).waitFor();
    await byId.getByPlaceholder("00000000-0000-0000-0000-000000000000").fill(`  ${created.room_id} `);
    const idCode = byId.getByPlaceholder("例: A1B2C3D4");
    await idCode.pressSequentially(` ${code.toLowerCase()}`);
    assert.equal(await idCode.inputValue(), code);
    await byId.getByRole("button", { name: "参加を確定" }).click();
    await waitForRoomView(page, created.room_id);
    const join = lastJoin(guest);
    assert.equal(join.room_id, created.room_id);
    assert.equal(join.payload.join_code, code);
    await serverRoomByComment(api, tag, (room) => room.currentPlayers === 2);
    // The host's room view learns of the guest.
    await host.page.getByText("GUESTB", { exact: true }).waitFor();
    assert.deepEqual([...host.pageErrors, ...guest.pageErrors], []);
  });

  test("a full room refuses a third player, who stays in the lobby", async () => {
    const host = await openLobby("HOSTC");
    const tag = uniqueTag("full");
    let createRequests = 0;
    host.page.on("request", (request) => {
      if (request.url().endsWith("/api/rooms") && request.method() === "POST") createRequests += 1;
    });
    // 4P, then BPL (fixed at two) and back to ARENA: the room is made for two. A double press
    // on the create button makes one room.
    const { sent, created } = await createRoomFromLobby(host.page, async (dialog) => {
      await dialog.getByRole("button", { name: "4P", exact: true }).click();
      await dialog.getByLabel("対戦モード").selectOption({ label: "BPL (3 STAGE)" });
      await dialog.getByText("BPL は 2P 固定です", { exact: true }).waitFor();
      assert.equal(await dialog.getByRole("button", { name: "4P", exact: true }).count(), 0);
      await dialog.getByLabel("対戦モード").selectOption({ label: "ARENA" });
      await dialog.getByRole("button", { name: "3P", exact: true }).waitFor();
      await dialog.getByPlaceholder("例：☆12地力S+ 練習中 / 武器曲投げ合い").fill(tag);
    }, "dblclick");
    assert.equal(sent.mode, "ARENA");
    assert.equal(sent.max_players, 2);
    await waitForRoomView(host.page, created.room_id);
    assert.equal(createRequests, 1, "a double press sent more than one create request");
    assert.equal((await lobbyRooms(api)).filter((room) => room.roomName === tag).length, 1);

    const second = await openLobby("GUESTC");
    await second.page.getByPlaceholder("部屋コメントで検索...").fill(tag);
    await roomRow(second.page, tag).getByRole("button", { name: "参加", exact: true }).click();
    await waitForRoomView(second.page, created.room_id);
    await serverRoomByComment(api, tag, (room) => room.currentPlayers === 2);

    const third = await openLobby("THIRD");
    const { page } = third;
    await page.getByPlaceholder("部屋コメントで検索...").fill(tag);
    const row = roomRow(page, tag);
    await row.getByText("2 / 2").waitFor();
    // A click on the row itself joins as the button does.
    await row.getByText(tag, { exact: true }).click();
    const rejection = await expectJoinRejection(page, "部屋が満員でした");
    assert.equal(lastJoin(third).room_id, created.room_id);
    await rejection.getByRole("button", { name: "OK", exact: true }).click();
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    assert.equal(await page.locator("#visual-capture-root").count(), 0);
    assert.equal((await serverRoomByComment(api, tag)).currentPlayers, 2);
    assert.deepEqual(third.pageErrors, []);
  });
});

test("joining an id that names no room is refused as not found", async () => {
  const app = await openLobby("LOST");
  const { page } = app;
  try {
    await page.getByRole("button", { name: "IDを手動入力" }).click();
    const byId = dialogWith(page, "IDを手動入力して参加");
    await byId.getByPlaceholder("00000000-0000-0000-0000-000000000000").fill("00000000-0000-0000-0000-000000000000");
    await byId.getByRole("button", { name: "参加を確定" }).click();
    const rejection = await expectJoinRejection(page, "部屋が見つかりませんでした");
    assert.equal("join_code" in lastJoin(app).payload, false);
    await rejection.getByRole("button", { name: "OK", exact: true }).click();
    assert.equal(await page.locator("#visual-capture-root").count(), 0);
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await closeAll();
  }
});

describe("the lobby list", { concurrency: false }, () => {
  after(closeAll);

  test("rooms made elsewhere appear with the periodic refresh and at once with RELOAD", async () => {
    const watcher = await openLobby("WATCH");
    const { page } = watcher;
    const tag = uniqueTag("list");
    await page.getByPlaceholder("部屋コメントで検索...").fill(tag);
    await page.getByText("公開中のロビーがありません。", { exact: true }).waitFor();
    await page.getByText("0 個のロビーがアクティブです", { exact: true }).waitFor();
    const reload = page.getByRole("button", { name: "RELOAD" });
    assert.equal(await reload.getAttribute("title"), "ロビー一覧を更新 (DISCONNECTED)");

    // Another player creates a room; the watcher's list shows it within one refresh period.
    const other = await openLobby("MAKER");
    const first = `${tag} one`;
    const made = await createRoomFromLobby(other.page, (dialog) =>
      dialog.getByPlaceholder("例：☆12地力S+ 練習中 / 武器曲投げ合い").fill(first),
    );
    await waitForRoomView(other.page, made.created.room_id);
    const row = roomRow(page, first);
    await row.waitFor({ timeout: 12_000 });
    await row.getByText("1 / 2").waitFor();
    await page.getByText("1 個のロビーがアクティブです", { exact: true }).waitFor();

    // Right after a periodic refresh, the next one is about 10 s away: RELOAD fetches at once.
    await page.waitForRequest((request) => request.url().endsWith("/api/lobby"), { timeout: 12_000 });
    const second = `${tag} two`;
    await createRoom(api, { room_comment: second, mode: "BPL", play_style: "DP", level_filter: "LV12" });
    await reload.click();
    const secondRow = roomRow(page, second);
    await secondRow.waitFor({ timeout: 3_000 });
    for (const text of ["BPL", "DP", "Lv12", "SCORE", "0 / 2"]) {
      await secondRow.getByText(text, { exact: true }).waitFor();
    }
    await page.getByText("2 個のロビーがアクティブです", { exact: true }).waitFor();

    // Away from the lobby the list is not refreshed.
    await page.getByRole("button", { name: "Stats", exact: true }).click();
    let requests = 0;
    const count = (request) => {
      if (request.url().endsWith("/api/lobby")) requests += 1;
    };
    page.on("request", count);
    await page.waitForTimeout(11_000);
    page.off("request", count);
    assert.equal(requests, 0, "the lobby list was refreshed while another view was shown");
    const refreshed = page.waitForRequest((request) => request.url().endsWith("/api/lobby"), { timeout: 2_000 });
    await page.getByRole("button", { name: "Lobby", exact: true }).click();
    await refreshed;
    assert.deepEqual(watcher.pageErrors, []);
  });

  test("join code fields normalise every keystroke and check the code", async () => {
    const app = await openLobby("CODES");
    const { page } = app;
    const cases = [
      { typed: "ab cd", shown: "ABCD", error: LENGTH_ERROR },
      { typed: "a1", shown: "A1", error: LENGTH_ERROR },
      { typed: "abcdefg1", shown: "ABCDEFG1", error: ALPHABET_ERROR },
      { typed: "iooo2345", shown: "IOOO2345", error: ALPHABET_ERROR },
      { typed: "ab cd efgh", shown: "ABCDEFGH", error: null },
      { typed: "", shown: "", error: null },
    ];
    const fields = [
      {
        name: "create dialog",
        open: () => page.getByRole("button", { name: "ルーム作成" }).click(),
        dialog: () => dialogWith(page, "新規ルーム作成"),
        field: (dialog) => dialog.getByPlaceholder("任意（未入力でパスワードなし）"),
        confirm: (dialog) => dialog.getByRole("button", { name: "ルームを作成する" }),
      },
      {
        name: "join by id",
        open: () => page.getByRole("button", { name: "IDを手動入力" }).click(),
        dialog: () => dialogWith(page, "IDを手動入力して参加"),
        field: (dialog) => dialog.getByPlaceholder("例: A1B2C3D4"),
        confirm: (dialog) => dialog.getByRole("button", { name: "参加を確定" }),
        prepare: (dialog) => dialog.getByPlaceholder("00000000-0000-0000-0000-000000000000").fill("some-room"),
      },
    ];
    for (const codeField of fields) {
      await codeField.open();
      const dialog = codeField.dialog();
      await dialog.waitFor();
      if (codeField.prepare) await codeField.prepare(dialog);
      const field = codeField.field(dialog);
      for (const { typed, shown, error } of cases) {
        const label = `${codeField.name}: ${JSON.stringify(typed)}`;
        await field.fill("");
        await field.pressSequentially(typed);
        assert.equal(await field.inputValue(), shown, label);
        const errors = dialog.getByText(CODE_ERRORS);
        if (error === null) {
          assert.equal(await errors.count(), 0, `${label}: no error expected`);
          assert.equal(await codeField.confirm(dialog).isEnabled(), true, `${label}: confirm disabled`);
        } else {
          await dialog.getByText(error, { exact: true }).waitFor();
          assert.equal(await codeField.confirm(dialog).isEnabled(), false, `${label}: confirm enabled`);
        }
      }
      // A pasted code is normalised too.
      await field.fill(" xy z2 3456 ");
      assert.equal(await field.inputValue(), "XYZ23456", `${codeField.name}: pasted`);
      // Closing forgets the code.
      await dialog.getByRole("button", { name: "キャンセル" }).click();
      assert.equal(await dialog.count(), 0);
      await codeField.open();
      assert.equal(await codeField.field(codeField.dialog()).inputValue(), "", `${codeField.name}: code kept after closing`);
      await codeField.dialog().getByRole("button", { name: "閉じる" }).click();
    }
    assert.deepEqual(app.pageErrors, []);
  });
});
