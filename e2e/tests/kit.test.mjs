// The screen kit in a real browser: the virtual list keeps a constant number of rows in the page
// however far it scrolls, and reaches any row; the gallery's floating layers close as promised.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer("parvel-e2e-kit");
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const rowsInPage = (page) => page.locator(".k-virtual-entry").count();
const rowShown = (page, n) => page.waitForSelector(`.k-virtual-entry[data-arg="t${n}"]`);

test("a 100,000-row virtual list keeps a constant number of rows and scrolls to any row", async () => {
  const { page, errors } = await openPage(browser, `${server.address}list`);
  await rowShown(page, 0);
  assert.equal(await page.getAttribute(".k-virtual", "data-count"), "100000");
  const counts = [await rowsInPage(page)];

  // The user scrolls: the rows under the new position are drawn, the old ones leave.
  for (const row of [500, 25000, 99990, 12]) {
    await page.locator(".k-virtual").evaluate((el, top) => (el.scrollTop = top), row * 84);
    await rowShown(page, row);
    counts.push(await rowsInPage(page));
  }
  // The engine scrolls: "Ga naar rij" puts any row at the top of the view.
  for (const row of [73456, 3, 99999]) {
    await page.fill('[data-bind="list.target"]', String(row));
    await page.click("#go");
    await page.waitForFunction(
      (n) => {
        const list = document.querySelector(".k-virtual");
        const el = document.querySelector(`.k-virtual-entry[data-arg="t${n}"]`);
        if (!el) return false;
        const a = el.getBoundingClientRect();
        const b = list.getBoundingClientRect();
        return a.top >= b.top - 1 && a.top < b.bottom;
      },
      row,
    );
    counts.push(await rowsInPage(page));
  }
  // The window is the view plus 8 rows each side; taller measured rows only make it smaller.
  for (const count of counts) assert.ok(count >= 8 && count <= 8 + 8 + 8, `rows in page: ${counts}`);
  assert.ok(await page.locator(".k-virtual-entry").count() < 30);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the gallery's popover and modal close on Escape and outside presses; Tab stays in the modal", async () => {
  const { page, errors } = await openPage(browser, server.address);
  await page.click("#menu-open");
  await page.waitForSelector("#menu .k-menu-item");
  await page.keyboard.press("Escape");
  await page.waitForSelector("#menu", { state: "detached" });
  await page.click("#menu-open");
  await page.waitForSelector("#menu");
  await page.mouse.click(5, 5);
  await page.waitForSelector("#menu", { state: "detached" });

  await page.click("#modal-open");
  await page.waitForSelector("#kit-modal");
  for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
  assert.ok(await page.evaluate(() => document.querySelector("#kit-modal").contains(document.activeElement)));
  await page.mouse.click(5, 5);
  await page.waitForSelector("#kit-modal", { state: "detached" });
  assert.deepEqual(errors, []);
  await page.context().close();
});
