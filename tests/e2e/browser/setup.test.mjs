// A player's first start in the browser: the setup overlay leads to the settings, the DJ NAME
// rules answer while typing, saving a name and a notebook folder unlocks the lobby, and the
// settings survive a reload.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, NOTEBOOK_DIRECTORY, openApp, VIEWPORTS } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const SETUP_MESSAGE = "DJ NAME と DATA SOURCE を設定してからルーム作成・参加を行ってください。";

// Whether a click at the centre of `locator` would reach it, or something lying over it.
async function reachable(page, locator) {
  const box = await locator.boundingBox();
  assert.ok(box, "the element has no box on screen");
  const handle = await locator.elementHandle();
  return page.evaluate(
    ({ x, y, element }) => element.contains(document.elementFromPoint(x, y)),
    { x: box.x + box.width / 2, y: box.y + box.height / 2, element: handle },
  );
}

test("first start: setup overlay, settings with the DJ NAME rules, save, lobby, reload", async () => {
  const app = await openApp(browser);
  const { page } = app;
  try {
    // The overlay covers the whole window over the lobby, rail included.
    const overlay = page.getByRole("dialog").filter({ hasText: "まずは設定を行いましょう" });
    await overlay.waitFor();
    await overlay.getByText("Setup Required", { exact: true }).filter({ visible: true }).waitFor();
    await overlay.getByRole("heading", { name: "まずは設定を行いましょう" }).waitFor();
    const body = await overlay.innerText();
    assert.match(body, /DJ NAME と DATA SOURCE を設定すると、\s*\nルーム作成と参加が可能になります。/);
    const ok = overlay.getByRole("button", { name: "OK", exact: true });
    await ok.waitFor();
    assert.equal(await page.getByRole("heading", { name: "対戦ロビーを探す" }).count(), 1, "the lobby is underneath");
    assert.equal(await reachable(page, page.getByRole("button", { name: "Settings", exact: true })), false);
    // It has no way out but OK.
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.equal(await overlay.isVisible(), true, "the overlay was dismissed without OK");

    await ok.click();
    await page.getByRole("heading", { name: "System Settings" }).waitFor();
    assert.equal(await overlay.count(), 0, "the overlay stays over the settings");
    await page.getByText("Ready to save local settings.", { exact: true }).waitFor();

    // The DJ NAME rules answer at once under the field.
    const name = page.getByLabel("DJ NAME", { exact: true });
    assert.equal(await name.getAttribute("placeholder"), "DJNAME");
    const nameCases = [
      { typed: "ＤＪＡＢＣ", shown: "ＤＪＡＢＣ", error: "使用可能文字はa-z A-Z 0-9 .- *&!?#$です" },
      { typed: "DJ A", shown: "DJ A", error: "使用可能文字はa-z A-Z 0-9 .- *&!?#$です" },
      { typed: "   ", shown: "   ", error: "DJ NAME は必須です。" },
      // A seventh character cannot be typed.
      { typed: "ABCDEFG", shown: "ABCDEF", error: null },
      { typed: "DJ-a1!", shown: "DJ-a1!", error: null },
    ];
    const nameErrors = page.getByText(/^(DJ NAME は|使用可能文字は)/);
    for (const { typed, shown, error } of nameCases) {
      await name.fill("");
      await name.pressSequentially(typed);
      assert.equal(await name.inputValue(), shown, `typed ${JSON.stringify(typed)}`);
      if (error === null) {
        assert.equal(await nameErrors.count(), 0, `no error expected for ${JSON.stringify(typed)}`);
      } else {
        await page.getByText(error, { exact: true }).waitFor();
      }
    }

    // Without a folder the save stops before anything is stored.
    const save = page.getByRole("button", { name: "設定を保存して反映" });
    await save.click();
    await page.getByText("先に監視元フォルダを指定してください。", { exact: true }).waitFor();
    assert.equal(await page.getByText("Saved local settings.", { exact: true }).count(), 0);

    // The notebook card selects its folder field; the field normalises as it is edited.
    await page.getByRole("radio", { name: /リザルト手帳/ }).click();
    assert.equal(await page.getByRole("radio", { name: /リザルト手帳/ }).getAttribute("aria-checked"), "true");
    await page.getByText("summary.json を監視", { exact: true }).waitFor();
    const directory = page.getByLabel("Result Notebook Directory", { exact: true });
    assert.equal(await directory.getAttribute("placeholder"), "C:\\Users\\you\\Documents\\inf-notebook");
    await page
      .getByText(
        "選択したフォルダ配下の records/summary.json を監視し、export/recent.json から score/misscount を補完します。",
        { exact: true },
      )
      .waitFor();
    await directory.fill("");
    await directory.pressSequentially("C:");
    assert.equal(await directory.inputValue(), "C:\\");
    await directory.fill(`  ${NOTEBOOK_DIRECTORY}\\\\ `);
    assert.equal(await directory.inputValue(), NOTEBOOK_DIRECTORY);

    // Outside the desktop app nothing is reported missing, so the save goes through.
    await save.click();
    await page.getByText("Saved local settings.", { exact: true }).waitFor();
    assert.equal(await page.getByText("先に監視元フォルダを指定してください。", { exact: true }).count(), 0);

    await page.getByRole("button", { name: "ロビーに戻る" }).click();
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    assert.equal(await overlay.count(), 0, "the overlay is back after saving complete settings");
    assert.equal(await page.getByText(SETUP_MESSAGE, { exact: true }).count(), 0);
    for (const label of ["Lobby", "Stats", "Settings"]) {
      await page.getByRole("button", { name: label, exact: true }).waitFor();
    }
    assert.equal(await page.getByRole("button", { name: "ルーム作成" }).isEnabled(), true);

    // An edit left unsaved is replaced by the saved values next time the screen opens.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await name.fill("OTHER");
    await page.getByRole("button", { name: "ロビーに戻る" }).click();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    assert.equal(await name.inputValue(), "DJ-a1!");

    await page.reload();
    await page.getByRole("heading", { name: "対戦ロビーを探す" }).waitFor();
    assert.equal(await overlay.count(), 0, "the overlay is back after a reload");
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    assert.equal(await name.inputValue(), "DJ-a1!");
    assert.equal(await page.getByLabel("Result Notebook Directory", { exact: true }).inputValue(), NOTEBOOK_DIRECTORY);
    assert.equal(await page.getByRole("radio", { name: /リザルト手帳/ }).getAttribute("aria-checked"), "true");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});

test("the settings and statistics views are not covered by the setup overlay", async () => {
  const app = await openApp(browser, { viewport: VIEWPORTS.small });
  const { page } = app;
  try {
    const overlay = page.getByRole("dialog").filter({ hasText: "まずは設定を行いましょう" });
    await overlay.waitFor();
    await overlay.getByRole("button", { name: "OK", exact: true }).click();
    await page.getByRole("heading", { name: "System Settings" }).waitFor();
    await page.getByRole("button", { name: "Stats", exact: true }).click();
    await page.waitForFunction(() => !document.body.innerText.includes("System Settings"));
    assert.equal(await overlay.count(), 0, "the overlay covers the statistics view");
    await page.getByRole("button", { name: "Lobby", exact: true }).click();
    await overlay.waitFor();
  } finally {
    await app.close();
  }
});
