// The reading pane from outside, against serve mode and the stand-in backend: threads opened
// with the mouse and the keyboard (unread turns read), a newsletter with trackers, a 60-mail
// thread with "n" and "Shift+n", archive with undo, the dark flag following the system while a
// mail is open, and a hostile mail delivered through the backend that must neither run script
// nor move the application.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-pane-0123456789ab";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
// The system's colour scheme the page starts with (screenshots are taken in both).
const SCHEME = process.env.PARVEL_COLOR_SCHEME === "light" ? "light" : "dark";
const OTHER = SCHEME === "dark" ? "light" : "dark";
const EMAIL = "lotte@example.nl";
const PASSWORD = "lang-genoeg-4";
const SENDER = { email: "klant@example.com", name: "Klant de Vries" };

const NEWSLETTER = `<html><head><style>h1{color:#0b5}</style></head><body>
<h1>Nieuwsbrief december</h1><p>De beste aanbiedingen van de maand, speciaal voor jou.</p>
<img src="https://open.tracker.example/o.gif" width="1" height="1" alt="">
<img src="https://pixel.example/p.png" style="width:1px;height:1px" alt="">
<p><a href="https://shop.example/aanbod">Bekijk het aanbod</a></p></body></html>`;

// Script, event handlers, a refresh and a frame-busting link: none may run or navigate.
const HOSTILE = `<script>parent.document.title="pwned";top.location="https://evil.example/"</script>
<img src="x" onerror="parent.document.title='pwned'"><meta http-equiv="refresh" content="0;url=https://evil.example/">
<svg onload="top.location='https://evil.example/'"><script>parent.postMessage('x','*')</script></svg>
<form action="https://evil.example/"><button id="go">Verstuur</button></form>
<p>Gewone tekst na de aanval.</p><a id="jslink" href="javascript:parent.document.title='pwned'">klik</a>`;

let backend;
let app;
let browser;
let profile;
let page;
const threads = {};

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

async function deliver(connectionId, subject, fields = {}) {
  const { threadId } = await control("POST", "/deliver", {
    connectionId, from: SENDER, subject, bodyText: fields.bodyText ?? `${subject} — tekst`,
    bodyHtml: fields.bodyHtml ?? "", threadId: fields.threadId,
  });
  return threadId;
}
async function shot(name) {
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `pane-${SCHEME}-${name}.png`) });
}
const paneSubject = () => page.textContent(".pane-subject");
async function openRow(id) {
  await page.click(`.thread-row[data-arg="${id}"]`);
  await page.waitForSelector(`.reading-pane[data-thread="${id}"] .pane-mails[data-loaded="true"]`);
}

before(async () => {
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-pane-"));
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();

  const { connectionId } = await userWithMailbox(api, EMAIL, PASSWORD, "lotte@gmail.com");
  threads.long = await deliver(connectionId, "Lange draad", { bodyHtml: "<p>Bericht 1 van 60</p>" });
  for (let i = 2; i <= 60; i++)
    await deliver(connectionId, "Lange draad", { threadId: threads.long, bodyHtml: `<p>Bericht ${i} van 60</p>`, bodyText: `Bericht ${i} van 60` });
  threads.hostile = await deliver(connectionId, "Vreemde mail", { bodyHtml: HOSTILE });
  threads.newsletter = await deliver(connectionId, "Nieuwsbrief december", { bodyHtml: NEWSLETTER });
  threads.slow = await deliver(connectionId, "Trage verbinding", { bodyHtml: "<p>Eindelijk binnen.</p>" });
  threads.meeting = await deliver(connectionId, "Even afspreken", {
    bodyText: "Hoi Lotte, kunnen we donderdag of vrijdag afspreken? Wanneer kan jij?",
  });
  threads.plain = await deliver(connectionId, "Alleen tekst", { bodyText: "Regel een\nRegel twee" });
  threads.first = await deliver(connectionId, "Offerte dakkapel", { bodyHtml: "<p>Hierbij de offerte.</p>" });

  ({ page } = await openPage(browser, app.address));
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.emulateMedia({ colorScheme: SCHEME });
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', EMAIL);
  await page.fill('[data-bind="signin.password"]', PASSWORD);
  await page.click(".signin-submit");
  await page.waitForSelector(`.thread-row[data-arg="${threads.first}"]`);
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("the empty pane, then a thread opened with the mouse turns read", async () => {
  await page.waitForSelector(".reading-pane .reading-empty");
  assert.match(await page.textContent(".reading-pane"), /Selecteer een mail uit de lijst\./);
  await shot("empty");
  assert.equal(await page.locator(`.thread-row.unread[data-arg="${threads.first}"]`).count(), 1);
  await openRow(threads.first);
  assert.equal(await paneSubject(), "Offerte dakkapel");
  await page.waitForSelector(`.thread-row[data-arg="${threads.first}"]:not(.unread)`);
  await page.waitForSelector(".mail-open iframe[data-mail-body]");
  await shot("short-thread");
});

test("the keyboard moves through the list and the pane follows", async () => {
  await page.locator(`.thread-row[data-arg="${threads.first}"]`).focus();
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.querySelector(".pane-subject")?.textContent === "Alleen tekst");
  await page.waitForSelector(".mail-open pre.mail-text");
  assert.equal(await page.textContent(".mail-open pre.mail-text"), "Regel een\nRegel twee");
});

test("a slow thread shows its header and the loading placeholder until its mails arrive", async () => {
  await control("POST", "/faults", {
    method: "GET", path: `/mail/threads/${encodeURIComponent(threads.slow)}*`, delayMs: 2500, times: 4,
  });
  await page.click(`.thread-row[data-arg="${threads.slow}"]`);
  await page.waitForSelector('.pane-mails[data-loaded="false"] .pane-loading');
  assert.equal(await paneSubject(), "Trage verbinding");
  assert.match(await page.textContent(".pane-loading"), /Bericht laden…/);
  await shot("loading");
  await page.waitForSelector('.pane-mails[data-loaded="true"] .mail-open', { timeout: 20_000 });
  await control("DELETE", "/faults");
});

test("a mail that asks for a meeting shows free moments from the agenda", async () => {
  await openRow(threads.meeting);
  await page.waitForSelector(".pane-slot .slot-card .slot-day", { timeout: 15_000 });
  assert.equal(await page.textContent(".slot-card-title"), "Vrije momenten uit je agenda");
  const days = await page.$$eval(".slot-day", (items) =>
    items.map((li) => ({
      date: li.querySelector(".slot-day-date").textContent,
      hint: li.querySelector(".slot-day-hint").textContent,
      weekday: new Date(li.dataset.start).getDay(),
    })));
  assert.ok(days.length >= 1 && days.length <= 4, `1 to 4 days, got ${days.length}`);
  for (const day of days) {
    assert.match(day.hint, /^Vrij om \d{2}:\d{2}$/);
    assert.ok(day.weekday === 4 || day.weekday === 5, `${day.date} is a Thursday or Friday`);
  }
  await shot("free-slots");
  // A thread that asks nothing has no card.
  await openRow(threads.plain);
  assert.equal(await page.locator(".slot-card").count(), 0);
});

test("a newsletter shows the tracker banner with its count", async () => {
  await openRow(threads.newsletter);
  const banner = page.locator(".tracker-banner");
  await banner.waitFor();
  // Two pixels, and the tracker host counted by the pipeline's own rules: always the plural.
  assert.match(await banner.textContent(), /^[2-9] trackers geblokkeerd — afzender ziet niet dat je opent$/);
  assert.match(await banner.getAttribute("title"), /^(Geblokkeerde domeinen: |Tracker-elementen geblokkeerd)/);
  await shot("newsletter");
});

test("the dark flag follows the system while a mail is open", async () => {
  await openRow(threads.newsletter);
  const dark = (scheme) => String(scheme === "dark");
  await page.waitForSelector(`.reading-pane[data-dark-bodies="${dark(SCHEME)}"]`);
  const hasDarkDocument = () =>
    page.evaluate(() => document.querySelector(".mail-open iframe[data-mail-body]").srcdoc.includes("color-scheme:dark"));
  assert.equal(await hasDarkDocument(), SCHEME === "dark");
  await page.emulateMedia({ colorScheme: OTHER });
  await page.waitForSelector(`.reading-pane[data-dark-bodies="${dark(OTHER)}"]`);
  await page.waitForFunction(
    (wanted) => document.querySelector(".mail-open iframe[data-mail-body]").srcdoc.includes("color-scheme:dark") === wanted,
    OTHER === "dark");
  await page.emulateMedia({ colorScheme: SCHEME });
  await page.waitForSelector(`.reading-pane[data-dark-bodies="${dark(SCHEME)}"]`);
});

test("a 60-mail thread opens with one frame; n and Shift+n open the outer collapsed mails", async () => {
  await openRow(threads.long);
  await page.waitForSelector('.pane-mails[data-mail-count="60"]');
  assert.equal(await page.locator(".mail-collapsed").count(), 59);
  assert.equal(await page.locator("iframe[data-mail-body]").count(), 1);
  assert.match(await page.textContent(".pane-nav-hint"), /1 van 60 uitgeklapt/);
  await shot("long-thread");
  await page.locator(".pane-subject").click(); // focus on the page, not in a field
  await page.keyboard.press("n");
  await page.waitForSelector("#mail-slot-0.mail-open");
  await page.keyboard.press("Shift+N");
  await page.waitForSelector("#mail-slot-58.mail-open");
  assert.equal(await page.locator("iframe[data-mail-body]").count(), 3);
  await page.click('#mail-slot-0 [data-cmd="pane.toggle-mail"]');
  await page.waitForSelector("#mail-slot-0.mail-collapsed");
});

test("archive moves the selection on, and z brings the thread back", async () => {
  await openRow(threads.plain);
  await page.hover("#pane-archive");
  await shot("action-hover");
  await page.focus("#pane-archive");
  await page.keyboard.press("Tab");
  await page.waitForFunction(() => document.activeElement?.id === "pane-pin");
  await shot("action-focus");
  await page.click("#pane-archive");
  await page.waitForFunction(
    () => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent === "Gearchiveerd — Z om ongedaan te maken"));
  await page.waitForSelector(`.thread-row[data-arg="${threads.plain}"]`, { state: "detached" });
  assert.notEqual(new URLSearchParams(new URL(page.url()).search).get("thread"), threads.plain);
  assert.notEqual(await paneSubject(), "Alleen tekst");
  await page.locator(".pane-subject").click();
  await page.keyboard.press("z");
  await page.waitForSelector(`.thread-row.selected[data-arg="${threads.plain}"]`);
  await page.waitForFunction(() => document.querySelector(".pane-subject")?.textContent === "Alleen tekst");
});

test("a hostile mail runs no script and does not move the application", async () => {
  const address = page.url();
  await openRow(threads.hostile);
  const frame = page.locator(".mail-open iframe[data-mail-body]");
  await frame.waitFor();
  const sandbox = await frame.getAttribute("sandbox");
  assert.ok(!/allow-scripts|allow-top-navigation/.test(sandbox ?? ""), sandbox);
  const inner = page.frameLocator(".mail-open iframe[data-mail-body]");
  await inner.locator("text=Gewone tekst na de aanval.").waitFor();
  await inner.locator("#jslink").click({ timeout: 5000 }).catch(() => {});
  // The page is still ours: same document, same origin, no title written by the mail.
  assert.equal(new URL(page.url()).origin, new URL(address).origin);
  assert.ok(!(await page.title()).includes("pwned"));
  assert.equal(await page.locator(".reading-pane").count(), 1);
  const srcdoc = await frame.getAttribute("srcdoc");
  assert.ok(!/<script/i.test(srcdoc), "no script element reaches the frame");
  assert.ok(!/onerror|onload=/i.test(srcdoc), "no event handler reaches the frame");
});
