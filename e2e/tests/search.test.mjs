// Search against serve mode and the stand-in backend's generated mailboxes: typing a query and
// seeing highlighted results from Inbox and Done, Escape, the "/" key, the recent searches after a
// reload, a Dutch phrase translated into operators, a word only the server finds (it is in mail
// bodies the client has not loaded), the filter builder, and a saved search from the sidebar.
// Every wait is for what the page says it finished (the list's data-search and
// data-server-search), never for a fixed time.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, startDemoStack, signInWithForm } from "../harness.mjs";

const SHOTS = process.env.PARVEL_SCREENSHOTS;
const FIELD = '[data-bind="search.query"]';

const startStack = (threads) => startDemoStack({ threads, profilePrefix: "parvel-search-" });

const signIn = (page, password) => signInWithForm(page, "demo@parvel.test", password);

// The list applied `query` and the server's part of it is in.
async function searched(page, query) {
  await page.waitForFunction((wanted) => {
    const column = document.querySelector(".list-column");
    return column?.dataset.search === wanted && ["done", "failed", "off"].includes(column.dataset.serverSearch);
  }, query);
}

async function shot(page, name) {
  if (!SHOTS) return;
  // Screenshots show settled states: no transition caught halfway after the theme switch.
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await page.screenshot({ path: path.join(SHOTS, `search-${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("searching the demo mailbox", () => {
  let stack;
  let page;
  before(async () => {
    stack = await startStack(300);
    ({ page } = await openPage(browser, stack.app.address));
    await page.setViewportSize({ width: 1440, height: 900 });
    await signIn(page, stack.password);
    await page.waitForSelector(".thread-list .thread-row");
  });
  after(async () => {
    await stack?.stop();
  });

  test("the bar shows its placeholder and focuses with /", async () => {
    await shot(page, "idle");
    const placeholder = await page.getAttribute(FIELD, "placeholder");
    assert.match(placeholder, /^Zoek of typ 'mails van \S+ van deze week' \/ 'in klanten met bijlage'$/);
    await page.locator(".thread-list").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("/");
    await page.waitForFunction((sel) => document.activeElement?.matches(sel), FIELD);
    await shot(page, "focused");
  });

  test("typing a word finds threads from inbox and Done, grouped by age and highlighted", async () => {
    await page.fill(FIELD, "offerte");
    await searched(page, "offerte");
    await page.waitForSelector(".thread-row mark.search-hit");
    const marks = await page.$$eval(".thread-row mark.search-hit", (ms) => ms.map((m) => m.textContent.toLowerCase()));
    assert.ok(marks.length > 0 && marks.every((m) => m.includes("offerte")), marks.join(","));
    const groups = await page.$$eval(".thread-group-label", (gs) => gs.map((g) => g.textContent));
    assert.ok(groups.length > 0);
    for (const g of groups) assert.ok(["Vandaag", "Deze week", "Deze maand", "Ouder"].includes(g), g);
    assert.equal(await page.locator(".search-refine").count(), 1);
    await page.keyboard.press("Enter"); // recorded at once
    await shot(page, "results");
  });

  test("Escape clears the query and leaves the field", async () => {
    await page.focus(FIELD);
    await page.keyboard.press("Escape");
    await searched(page, "");
    assert.equal(await page.inputValue(FIELD), "");
    assert.equal(await page.evaluate((sel) => document.activeElement?.matches(sel), FIELD), false);
    assert.equal(await page.locator(".thread-row mark.search-hit").count(), 0);
  });

  test("recent searches survive a reload and fill the query from the panel", async () => {
    await page.reload();
    await page.waitForSelector(".thread-list .thread-row");
    await page.focus(FIELD);
    await page.waitForSelector(".search-recent");
    const entries = await page.$$eval(".search-recent-use", (es) => es.map((e) => e.textContent));
    assert.deepEqual(entries, ["offerte"]);
    await shot(page, "recent");
    await page.click(".search-recent-use");
    await searched(page, "offerte");
    assert.equal(await page.inputValue(FIELD), "offerte");
    assert.equal(await page.evaluate((sel) => document.activeElement?.matches(sel), FIELD), true);
    await page.keyboard.press("Escape");
    await searched(page, "");
  });

  test("a Dutch phrase becomes operators, with a pill that undoes it", async () => {
    await page.focus(FIELD);
    await page.keyboard.type("mails van deze week");
    await page.waitForSelector(".search-translated");
    assert.equal(await page.inputValue(FIELD), "from:deze mails week");
    assert.equal(await page.textContent(".search-translated-text"), 'Vertaald: "mails van deze week"');
    await shot(page, "translated");
    await page.click(".search-translated");
    await page.waitForSelector(".search-translated", { state: "detached" });
    assert.equal(await page.inputValue(FIELD), "mails van deze week");
    await page.keyboard.press("Escape");
    await searched(page, "");
  });

  test("a word that only occurs in mail bodies is found by the server", async () => {
    // The client matches subjects and people; the VAT number is only in the invoice mails' text.
    await page.fill(FIELD, "btw-nummer");
    await searched(page, "btw-nummer");
    await page.waitForSelector(".thread-row .search-source");
    const sources = await page.$$eval(".thread-row .search-source", (ss) => ss.map((s) => s.textContent));
    assert.ok(sources.length > 0);
    assert.ok(sources.every((s) => s === "tekst"), sources.join(","));
    assert.ok(await page.locator(".thread-row-preview mark.search-hit").count() > 0);
    await page.keyboard.press("Escape");
    await searched(page, "");
  });

  test("a search without results shows the empty panel with its hint", async () => {
    await page.fill(FIELD, "qqzzxxnietsgevonden");
    await searched(page, "qqzzxxnietsgevonden");
    await page.waitForSelector(".search-empty");
    assert.equal(await page.textContent(".search-empty-title"), "Geen resultaten in Parvel voor “qqzzxxnietsgevonden”.");
    await shot(page, "empty");
    await page.keyboard.press("Escape");
    await searched(page, "");
  });

  test("the filter builder composes a query and applies it", async () => {
    await page.click(".search-builder-open");
    await page.waitForSelector(".filter-builder");
    const value = page.locator('.filter-row [data-bind^="filter.value."]').first();
    await value.fill("offerte");
    await page.selectOption('.filter-row select[data-bind^="filter.field."]', "subject");
    await page.waitForFunction(() => document.querySelector(".filter-preview-query")?.textContent === "subject:offerte");
    await shot(page, "builder");
    await page.click(".filter-apply");
    await page.waitForSelector(".filter-builder", { state: "detached" });
    await searched(page, "subject:offerte");
    await page.keyboard.press("Escape");
    await page.focus(FIELD);
    await page.keyboard.press("Escape");
    await searched(page, "");
  });

  test("a saved search opens from the sidebar", async () => {
    await page.fill(FIELD, "offerte");
    await searched(page, "offerte");
    await page.click('[data-cmd="threads.save-search"]');
    await page.waitForSelector(".dialog-field");
    await page.fill(".dialog-field", "Offertes");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-cmd="sidebar.saved-search"]');
    await page.focus(FIELD);
    await page.keyboard.press("Escape");
    await searched(page, "");
    await page.click('[data-cmd="sidebar.saved-search"]');
    await searched(page, "offerte");
    assert.equal(await page.inputValue(FIELD), "offerte");
    await page.waitForSelector(".thread-row mark.search-hit");
  });
});
