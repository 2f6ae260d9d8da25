// Reminders as a user sets and meets them, against serve mode and the stand-in backend's demo
// mailboxes: a reminder set from the reading pane with "morgen 9u" and with "2u" (the moment
// shown before confirming, and a phrase it cannot read), the thread leaving the inbox for "Mijn
// reminders" with its count, the clock moved on (the app's test clock) and the thread back in the
// inbox, archiving a thread whose reminder came back, removing one, and a fresh profile that gets
// the reminders back from the backend and hears of the one that can be restored.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startDemoStack, startServer, signInWithForm } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-reminders-ui-0123";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
const EMAIL = "demo@parvel.test";

let browser;
let stack;
let page;

before(async () => {
  browser = await launchBrowser();
  stack = await startDemoStack({ threads: 30, controlToken: CONTROL_TOKEN, profilePrefix: "parvel-rem-ui-",
                                 appArgs: ["--test-clock"] });
  ({ page } = await openPage(browser, stack.app.address));
  await page.setViewportSize({ width: 1440, height: 900 });
  await signInWithForm(page, EMAIL, stack.password);
  await page.waitForSelector(".thread-list .thread-row");
});
after(async () => {
  await browser?.close();
  await stack?.stop();
});

const rowIds = (p) => p.$$eval(".thread-list .thread-row", (rows) => rows.map((r) => r.dataset.arg));
const title = (p) => p.textContent(".list-title");
const navCount = (p, view) =>
  p.$eval(`.nav-item[data-arg="${view}"]`, (el) => el.querySelector(".nav-count")?.textContent ?? "");

async function waitForToast(p, text) {
  await p.waitForFunction(
    (wanted) => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent.startsWith(wanted)),
    text,
  );
}
async function shot(p, name) {
  if (!SHOTS) return;
  for (const scheme of ["light", "dark"]) {
    await p.emulateMedia({ colorScheme: scheme });
    await p.screenshot({ path: path.join(SHOTS, `reminders-${name}-${scheme}.png`) });
  }
  await p.emulateMedia({ colorScheme: null });
}
async function showView(p, view) {
  await p.click(`.nav-item[data-arg="${view}"]`);
  await p.waitForFunction((v) => document.querySelector(`.nav-item[data-arg="${v}"]`)?.classList.contains("active"), view);
}
async function showInbox(p) {
  await p.click('.nav-item[data-arg="split-important"]');
  await p.waitForFunction(() => document.querySelector(".list-title")?.textContent === "Inbox");
  await p.waitForSelector(".thread-list .thread-row");
}
// Opens the thread and the reminder popover on it, by the button or by its key.
async function openPopover(p, threadId, byKey) {
  await p.click(`.thread-row[data-arg="${threadId}"]`);
  await p.waitForSelector(`.reading-pane[data-thread="${threadId}"] #pane-reminder`);
  if (byKey) {
    await p.focus(`.thread-row[data-arg="${threadId}"]`);
    await p.keyboard.press("h");
  } else {
    await p.click("#pane-reminder");
  }
  await p.waitForSelector(".reminder-popover input");
}
async function onServer(id, state) {
  let stored;
  for (let i = 0; i < 100 && stored?.state !== state; i++) {
    const { reminders } = await stack.control("GET", `/reminders?email=${encodeURIComponent(EMAIL)}`);
    stored = id ? reminders.find((r) => r.id === id) : reminders;
    if (stored?.state !== state && state) await new Promise((r) => setTimeout(r, 50));
    if (!state) break;
  }
  return stored;
}

test("a reminder set from the reading pane takes the thread out of the inbox until it is due", async () => {
  assert.match(await page.getAttribute('.nav-item[data-arg="reminders"]', "title"), /Mijn reminders/);
  assert.equal(await navCount(page, "reminders"), "");
  await showView(page, "reminders");
  await page.waitForSelector(".list-empty .k-empty");
  assert.equal(await page.textContent(".list-empty .k-empty-title"), "Geen openstaande reminders.");
  await shot(page, "mine-empty");
  await showView(page, "reminders-waiting");
  assert.equal(await page.textContent(".list-empty .k-empty-title"), "Niemand laat je wachten — top!");
  await shot(page, "waiting-empty");
  await showInbox(page);

  const [first, second] = await rowIds(page);
  await openPopover(page, first, false);
  // A phrase it cannot read is said so, and nothing can be confirmed.
  await page.fill(".reminder-popover input", "ooit misschien");
  await page.waitForSelector(".reminder-popover-error");
  assert.match(await page.textContent(".reminder-popover-error"), /^Niet geparseerd/);
  assert.equal(await page.isDisabled(".reminder-popover-confirm"), true);
  await page.keyboard.press("Enter");
  await page.waitForSelector('.reminder-popover-error[role="alert"]');
  await shot(page, "popover-error");
  // Escape closes without setting anything.
  await page.keyboard.press("Escape");
  await page.waitForSelector(".reminder-popover", { state: "detached" });
  assert.equal(await navCount(page, "reminders"), "");

  await openPopover(page, first, false);
  await page.fill(".reminder-popover input", "morgen 9u");
  await page.waitForSelector(".reminder-popover-moment strong");
  const tomorrowAt = new Date(await page.getAttribute(".reminder-popover-moment strong", "data-at"));
  assert.equal(tomorrowAt.getHours(), 9);
  assert.match(await page.textContent(".reminder-popover-moment"), /Komt terug op \S+ \d+ \S+ 09:00/);
  await shot(page, "popover-parsed");
  await page.keyboard.press("Enter");
  await waitForToast(page, "Reminder gezet voor ");
  await page.waitForFunction(() => document.querySelector(".list-title")?.textContent === "Mijn reminders");
  await page.waitForSelector(`.thread-row[data-arg="${first}"] .thread-row-reminder`);
  assert.match(await page.textContent(`.thread-row[data-arg="${first}"] .thread-row-reminder`), /^Reminder morgen 09:00$/);
  await page.waitForFunction(() => document.querySelector('.nav-item[data-arg="reminders"] .nav-count')?.textContent === "1");
  assert.equal(await page.getAttribute('.nav-item[data-arg="reminders"] .nav-count', "title"), "1 thread met reminder");

  // The second one with the key, two hours ahead: it comes first in the view.
  await showInbox(page);
  assert.ok(!(await rowIds(page)).includes(first), "the snoozed thread left the inbox");
  await openPopover(page, second, true);
  await page.fill(".reminder-popover input", "2u");
  await page.waitForSelector(".reminder-popover-moment strong");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector('.nav-item[data-arg="reminders"] .nav-count')?.textContent === "2");
  await page.waitForFunction((ids) => {
    const rows = [...document.querySelectorAll(".thread-list .thread-row")].map((r) => r.dataset.arg);
    return rows.length === 2 && rows[0] === ids[0] && rows[1] === ids[1];
  }, [second, first]);
  await shot(page, "mine-filled");

  await showInbox(page);
  const ids = await rowIds(page);
  assert.ok(!ids.includes(first) && !ids.includes(second));
  assert.equal(await page.textContent(".inbox-reminder-hint"), "2 reminders");
  await shot(page, "inbox-hint");

  // Both reached the backend as pending manual reminders.
  const stored = await onServer(null, null);
  assert.deepEqual(stored.map((r) => [r.targetId, r.state, r.source, r.reminderText]).sort(),
                   [[first, "pending", "manual", "morgen 9u"], [second, "pending", "manual", "2u"]].sort());

  // Three hours on: the "2u" reminder is due and its thread is back in the inbox.
  await page.evaluate(() => {
    const b = document.createElement("button");
    b.dataset.cmd = "test.clock";
    b.dataset.arg = String(3 * 3_600_000);
    document.body.append(b);
    b.click();
    b.remove();
  });
  await waitForToast(page, "Reminder terug: 2u");
  await page.waitForSelector(`.thread-list .thread-row[data-arg="${second}"]`);
  const back = stored.find((r) => r.targetId === second);
  assert.equal((await onServer(back.id, "returned")).state, "returned");
  assert.ok(!(await rowIds(page)).includes(first));
  await page.waitForFunction(() => document.querySelector('.nav-item[data-arg="reminders"] .nav-count')?.classList.contains("has-returned"));
  assert.equal(await page.getAttribute('.nav-item[data-arg="reminders"] .nav-count', "title"), "2 threads · 1 reminder terug + 1 open");

  // Archived once it came back: the manual reminder stays (archiving is how one is set).
  await page.click(`.thread-row[data-arg="${second}"]`);
  await page.waitForSelector(`.reading-pane[data-thread="${second}"]`);
  await page.click("#pane-archive");
  await page.waitForFunction((id) => ![...document.querySelectorAll(".thread-list .thread-row")].some((r) => r.dataset.arg === id), second);
  await showView(page, "reminders");
  await page.waitForSelector(`.thread-row[data-arg="${second}"]`);
  assert.match(await page.textContent(`.thread-row[data-arg="${second}"] .thread-row-reminder`), /^Reminder — terug$/);
  assert.equal((await onServer(back.id, "returned")).state, "returned");

  // Removed from the view: it ends (kept, recoverable), the thread stays in the archive.
  await openPopover(page, first, false);
  await page.waitForSelector(".reminder-popover-current");
  assert.match(await page.textContent(".reminder-popover-current-text"), /^Staat nu op \S+ \d+ \S+ 09:00\.$/);
  await page.click(".reminder-popover-remove");
  await waitForToast(page, "Reminder verwijderd — thread blijft in inbox/archief zoals je die achterliet");
  await page.waitForFunction((id) => ![...document.querySelectorAll(".thread-list .thread-row")].some((r) => r.dataset.arg === id), first);
  assert.equal(await navCount(page, "reminders"), "1");
  const removed = stored.find((r) => r.targetId === first);
  const ended = await onServer(removed.id, "cancelled-user");
  assert.equal(ended.cancelReason, "userRemoved");
});

test("a fresh profile gets the reminders back from the backend", async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-rem-ui-fresh-"));
  const port = new URL(stack.app.address).port;
  // Same address as the first app (the backend accepts that origin): stop it first.
  await stack.app.stop();
  const app = await startServer("parvel", ["serve", "--port", port, "--profile", profile, "--backend", stack.backend.address]);
  try {
    const { page: fresh } = await openPage(browser, app.address);
    await fresh.setViewportSize({ width: 1440, height: 900 });
    await signInWithForm(fresh, EMAIL, stack.password);
    await fresh.waitForFunction(() => document.querySelector('.nav-item[data-arg="reminders"] .nav-count')?.textContent === "1");
    await waitForToast(fresh, "1 reminder kunnen worden hersteld");
    await showView(fresh, "reminders");
    await fresh.waitForFunction(() => document.querySelectorAll(".thread-list .thread-row").length === 1);
    await shot(fresh, "fresh-profile");
    await fresh.close();
  } finally {
    await app.stop();
    fs.rmSync(profile, { recursive: true, force: true });
    stack.app.stop = async () => {};
  }
});
