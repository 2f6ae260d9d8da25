// The main window against serve mode and the stand-in backend's generated demo mailboxes: a
// long inbox scrolled to its end with paging, bulk selection with its notice and undo, the
// address (reopening at a thread, back and forward, Ctrl-click), the unread title, the mailbox
// pills and the sidebar, and the empty and loading states of a user without mail.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, startDemoStack, signInWithForm } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-window-0123456789";
const SHOTS = process.env.PARVEL_SCREENSHOTS;

const startStack = (threads) =>
  startDemoStack({ threads, controlToken: CONTROL_TOKEN, profilePrefix: "parvel-window-" });

const signIn = (page, password) => signInWithForm(page, "demo@parvel.test", password);

const rowIds = (page) => page.$$eval(".thread-list .thread-row", (rows) => rows.map((r) => r.dataset.arg));
// The rows at the top of the list, once the list has drawn its first entry again: right after a
// scroll the page may still show the rows of the old position.
async function topRowIds(page) {
  await page.waitForSelector('.thread-list .k-virtual-entry[data-index="0"]');
  return rowIds(page);
}
async function waitForToast(page, text) {
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent === wanted),
    text,
  );
}
async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `window-${name}.png`) });
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("a user with two large mailboxes", () => {
  let stack;
  let page;
  before(async () => {
    stack = await startStack(400);
    ({ page } = await openPage(browser, stack.app.address));
    await page.setViewportSize({ width: 1440, height: 900 });
    await signIn(page, stack.password);
    await page.waitForSelector(".thread-list .thread-row");
  });
  after(async () => {
    await stack?.stop();
  });

  test("the inbox scrolls to its end, fetching pages, while only the rows in view are drawn", async () => {
    const list = page.locator(".thread-list");
    const count = () => list.evaluate((el) => Number(el.dataset.count));
    assert.equal(await count(), 100); // the first page
    // Each step scrolls to the end and waits until more rows arrived or the list says that
    // was all (its paging state): no step depends on how long a page takes.
    let last = 0;
    for (let step = 0; step < 50; step++) {
      last = await count();
      await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForFunction(
        (before) => {
          const column = document.querySelector(".list-column");
          const now = Number(document.querySelector(".thread-list")?.dataset.count);
          return now > before || column?.dataset.paging === "end";
        },
        last,
      );
      if ((await count()) === last) break;
    }
    const paging = await page.getAttribute(".list-column", "data-paging");
    assert.equal(paging, "end");
    assert.ok(last > 100, `paging stopped at ${last}`);
    // At the end, once its rows are measured, the list shows rows, and only those in view.
    await page.waitForSelector('.thread-list[data-settled="true"] .thread-row');
    const drawn = await page.locator(".thread-list .thread-row").count();
    assert.ok(drawn > 0 && drawn < 40, `${drawn} rows drawn`);
    await shot(page, "scrolled");
    await list.evaluate((el) => el.scrollTo(0, 0));
  });

  test("the window title counts the unread threads", async () => {
    await page.waitForFunction(() => /^\(\d+\) Parvel$/.test(document.title));
  });

  test("Shift-click builds a bulk selection; archiving shows its result and z undoes it", async () => {
    await page.waitForSelector(".thread-list .thread-row");
    const ids = (await topRowIds(page)).slice(0, 3);
    for (const id of ids) await page.click(`.thread-row[data-arg="${id}"]`, { modifiers: ["Shift"] });
    await page.waitForFunction(() => document.querySelector(".bulk-count")?.textContent === "3 geselecteerd");
    assert.equal(await page.locator(".thread-row.bulk-selected").count(), 3);
    await shot(page, "bulk");
    await page.click('[data-cmd="bulk.archive"]');
    await waitForToast(page, "3 mails gearchiveerd");
    for (const id of ids) await page.waitForSelector(`.thread-row[data-arg="${id}"]`, { state: "detached" });
    assert.equal(await page.locator(".bulk-bar").count(), 0);
    await page.keyboard.press("z");
    await waitForToast(page, "Ondaan: 3 mails gearchiveerd");
    for (const id of ids) await page.waitForSelector(`.thread-row[data-arg="${id}"]`);
  });

  test("a bulk archive with one failure says so, and the failed thread comes back", async () => {
    const ids = (await topRowIds(page)).slice(0, 3);
    await stack.control("POST", "/faults", {
      method: "POST", path: `/mail/threads/${encodeURIComponent(ids[1])}/archive`, status: 500, times: 1,
      body: JSON.stringify({ error: "Interne fout" }),
    });
    for (const id of ids) await page.click(`.thread-row[data-arg="${id}"]`, { modifiers: ["Shift"] });
    await page.click('[data-cmd="bulk.archive"]');
    await waitForToast(page, "2 gearchiveerd, 1 mislukt");
    await page.waitForSelector(`.thread-row[data-arg="${ids[1]}"]`);
    assert.equal(await page.locator(`.thread-row[data-arg="${ids[0]}"]`).count(), 0);
  });

  test("mail.select-all selects the whole list and Annuleer clears it", async () => {
    await page.locator(".thread-list .thread-row").first().focus();
    await page.keyboard.press("Control+a");
    await page.waitForFunction(() => /^\d+ geselecteerd$/.test(document.querySelector(".bulk-count")?.textContent ?? ""));
    const text = await page.textContent(".bulk-count");
    assert.ok(Number(text.split(" ")[0]) >= 97, text);
    await page.click(".bulk-cancel");
    await page.waitForSelector(".bulk-bar", { state: "detached" });
  });

  test("the view and the thread live in the address; reopening, back and Ctrl-click use it", async () => {
    await page.click('[data-cmd="sidebar.view"][data-arg="sent"]');
    await page.waitForFunction(() => location.search === "?view=sent");
    await page.waitForSelector(".thread-list .thread-row");
    const id = (await rowIds(page))[2];
    await page.click(`.thread-row[data-arg="${id}"]`);
    await page.waitForFunction(
      (wanted) => new URLSearchParams(location.search).get("thread") === wanted, id);
    assert.equal(new URL(page.url()).searchParams.get("view"), "sent");

    await page.reload();
    await page.waitForSelector(`.thread-row.selected[data-arg="${id}"]`);
    assert.equal(await page.locator('.nav-item.active[data-arg="sent"]').count(), 1);

    // Ctrl-click opens the thread's own address and leaves the selection alone.
    const other = (await rowIds(page))[0];
    await page.click(`.thread-row[data-arg="${other}"]`, { modifiers: ["Control"] });
    await page.waitForFunction(() => window.__opened.length > 0);
    const opened = new URL(await page.evaluate(() => window.__opened[0]), page.url());
    assert.equal(opened.searchParams.get("thread"), other);
    assert.equal(opened.searchParams.get("view"), "sent");
    assert.equal(await page.locator(`.thread-row.selected[data-arg="${id}"]`).count(), 1);

    // Back and forward follow the address; a plain address is the inbox.
    await page.evaluate(() => {
      history.pushState(null, "", "/?view=archive");
      history.pushState(null, "", "/aikosten");
      history.pushState(null, "", "/");
      history.back();
    });
    await page.evaluate(() => history.back());
    await page.waitForSelector('.nav-item.active[data-arg="archive"]');
    await page.evaluate(() => history.go(2));
    await page.waitForSelector('.nav-item.active[data-arg="split-important"]');
    assert.equal(new URL(page.url()).search, "");
  });

  test("the pills switch mailboxes and the sidebar collapses to icons with badges", async () => {
    const pills = page.locator(".mailbox-pill");
    assert.equal(await pills.count(), 2);
    const first = await rowIds(page);
    await pills.nth(1).click();
    await page.waitForSelector(".mailbox-pill.active >> nth=0");
    await page.waitForFunction(
      (before) => {
        const now = [...document.querySelectorAll(".thread-list .thread-row")].map((r) => r.dataset.arg);
        return now.length > 0 && now[0] !== before[0];
      },
      first,
    );
    await page.click('[data-cmd="sidebar.collapse"]');
    await page.waitForSelector('.app-shell[data-sidebar="collapsed"]');
    await page.waitForSelector('.nav-item[data-arg="split-important"] .nav-badge');
    assert.equal(await page.locator(".nav-label").count(), 0);
    await shot(page, "collapsed");
    await page.click('[data-cmd="sidebar.collapse"]');
    await page.waitForSelector('.app-shell[data-sidebar="expanded"]');
  });

  test("the offline indicator follows the browser's network state", async () => {
    // The events themselves: going offline for real would also cut the page's own loopback
    // connection to serve mode, which a real network loss does not.
    await page.evaluate(() => window.dispatchEvent(new Event("offline")));
    await page.waitForSelector(".network-pill.offline");
    assert.equal(await page.textContent(".network-pill"),
                 "Je bent offline — lezen werkt vanuit cache; verzendingen staan in de wachtrij.");
    await shot(page, "offline");
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForSelector(".network-pill.restored");
    assert.equal(await page.textContent(".network-pill"), "Verbinding hersteld.");
    await page.waitForSelector(".network-pill", { state: "detached", timeout: 8000 });
  });
});

describe("a user whose mailboxes are empty", () => {
  let stack;
  let page;
  before(async () => {
    stack = await startStack(0);
    ({ page } = await openPage(browser, stack.app.address));
  });
  after(async () => {
    await stack?.stop();
  });

  test("loading shows its spinner, then each view has its own empty state", async () => {
    await stack.control("POST", "/faults", { method: "GET", path: "/mail/threads", delayMs: 3000, times: 20 });
    await signIn(page, stack.password);
    // Seen and read in one step: the spinner goes as soon as the held lists arrive.
    await page.waitForFunction(() => /Inbox laden…/.test(document.querySelector(".list-loading")?.textContent ?? ""));
    await page.waitForSelector(".list-empty .k-empty-title", { timeout: 15000 });
    const cases = [
      ["inbox", "Niets te triagen."],
      ["archive", "Inbox zero."],
      ["sent", "Nog niets verzonden."],
      ["drafts", "Geen concepten."],
      ["spam", "Geen spam."],
      ["trash", "Lege prullenbak."],
    ];
    for (const [view, title] of cases) {
      const selector = view === "inbox" ? '[data-arg="split-important"]' : `[data-cmd="sidebar.view"][data-arg="${view}"]`;
      await page.click(selector);
      await page.waitForFunction(
        (wanted) => document.querySelector(".list-empty .k-empty-title")?.textContent === wanted, title,
        { timeout: 15000 });
    }
    await shot(page, "empty");
    assert.equal(await page.title(), "Parvel");
  });
});
