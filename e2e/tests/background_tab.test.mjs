// A page opened in a background tab: the browser runs no animation frames there and makes no
// resize observations (both belong to rendering, which a hidden page skips). The page here is
// made to look like one from its first script on. The thread list must still learn its window
// and its rows' heights and report itself settled, or everything waiting for that waits for good.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startDemoStack, signInWithForm } from "../harness.mjs";

let browser;
let stack;
before(async () => {
  browser = await launchBrowser();
  stack = await startDemoStack({ threads: 40, profilePrefix: "parvel-background-" });
});
after(async () => {
  await browser?.close();
  await stack?.stop();
});

function likeABackgroundTab() {
  Object.defineProperty(document, "hidden", { get: () => true });
  Object.defineProperty(document, "visibilityState", { get: () => "hidden" });
  window.requestAnimationFrame = () => 0;
  window.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

test("the thread list settles in a tab that is not shown", async () => {
  const { page } = await openPage(browser, stack.app.address);
  await page.addInitScript(likeABackgroundTab);
  await page.reload();
  await page.setViewportSize({ width: 1440, height: 900 });
  assert.equal(await page.evaluate(() => document.visibilityState), "hidden");
  await signInWithForm(page, "demo@parvel.test", stack.password);
  await page.waitForSelector('.thread-list[data-settled="true"] .thread-row', { timeout: 30000 });
  const rows = await page.$$eval(".thread-list .thread-row", (all) => all.length);
  assert.ok(rows > 0 && rows < 40, `${rows} rows drawn`);
});
