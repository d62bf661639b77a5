// The built UI loads in the browser from the served folder and renders without page errors.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openApp } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test("the app page loads, renders into #root in Japanese and raises no page error", async () => {
  const app = await openApp(browser);
  try {
    const { page } = app;
    assert.equal(await page.title(), "Corvana Dadir");
    assert.equal(await page.locator("html").getAttribute("lang"), "ja");
    await page.locator("#root > *").first().waitFor();
    const text = (await page.locator("#root").innerText()).trim();
    assert.notEqual(text, "", "the root element shows nothing");
    assert.deepEqual(app.pageErrors, []);
  } finally {
    await app.close();
  }
});
