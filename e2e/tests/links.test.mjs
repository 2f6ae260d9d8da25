// The link hand-off: which clicks leave the application (through the engine's openUrl) and
// which stay in the view.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer("parvel-e2e-fixture");
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// Each case: the link, how it is clicked, and whether it is handed off (opened outside).
const cases = [
  { name: "ordinary link stays in the view", id: "plain", click: {}, out: false, viewNavigates: true },
  { name: "ordinary link with Ctrl opens outside", id: "plain", click: { modifiers: ["Control"] }, out: true },
  { name: "ordinary link with Shift opens outside", id: "plain", click: { modifiers: ["Shift"] }, out: true },
  { name: "target _blank opens outside", id: "blank", click: {}, out: true },
  { name: "mailto with target _blank goes out", id: "mail", click: {}, out: true },
  { name: "tel with target _blank goes out", id: "tel", click: {}, out: true },
  { name: "ftp with target _blank stays", id: "ftp", click: {}, out: false },
  { name: "middle button never goes out", id: "blank", click: { button: "middle" }, out: false },
  { name: "Meta never goes out", id: "blank", click: { modifiers: ["Meta"] }, out: false },
  { name: "Alt never goes out", id: "blank", click: { modifiers: ["Alt"] }, out: false },
  { name: "a click the page already handled is left alone", id: "cancelled", click: {}, out: false },
];

for (const c of cases) {
  test(c.name, async () => {
    const { page, context } = await openPage(browser, server.address);
    await page.waitForSelector(`#${c.id}`);
    // Navigation inside the view would leave the test page: record it and stop it instead.
    const navigations = [];
    await context.route(/example\.com/, (route) => {
      navigations.push(route.request().url());
      route.abort();
    });
    const clicks = Number(await page.locator("#clicks").textContent());
    if (c.viewNavigates) {
      // Left to the view: the view itself navigates (and nothing was cancelled to open it outside).
      const [request] = await Promise.all([page.waitForRequest(/example\.com/), page.click(`#${c.id}`, c.click)]);
      assert.ok(request.isNavigationRequest());
      assert.equal(request.frame(), page.mainFrame());
      return;
    }
    await page.click(`#${c.id}`, c.click);
    // The hand-off travels through the engine, on the same channel as this click: once the
    // counter moved, any open request sent before it has been answered.
    await page.click("#count");
    const expected = String(clicks + (c.id === "cancelled" ? 2 : 1));
    await page.waitForFunction((n) => document.querySelector("#clicks").textContent === n, expected);
    const opened = await page.evaluate(() => window.__opened);
    const href = await page.locator(`#${c.id}`).evaluate((a) => a.href);
    if (c.out) {
      assert.deepEqual(opened, [href]);
    } else {
      assert.deepEqual(opened, []);
    }
  });
}
