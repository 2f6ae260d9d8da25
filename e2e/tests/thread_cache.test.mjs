// The shell's inbox over the thread cache against serve mode and the stand-in backend: archive
// and undo, a throttled archive retried, a server error rolled back with its message, the last
// list shown at a restart before the network answers, and never to another user.
import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-cache-0123456789";
const SHOTS = process.env.PARVEL_SCREENSHOTS;

let backend;
let app;
let browser;
let profile;
let page;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

// A user with one imported Gmail mailbox.
async function signIn(email, password) {
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', email);
  await page.fill('[data-bind="signin.password"]', password);
  await page.click(".signin-submit");
  await page.waitForSelector(".app-shell");
}

const rowIds = () => page.$$eval(".thread-list .thread-row", (rows) => rows.map((r) => r.dataset.arg));
// The drawn rows depend on the measured heights: compare them only once the list has settled.
const settledRowIds = async () => {
  await page.waitForSelector('.thread-list[data-settled="true"]');
  return rowIds();
};
const row = (id) => `.thread-row[data-arg="${id}"]`;
// Archives one thread the way the list offers it: selected with Shift, then "Archiveer".
async function archive(id) {
  await page.click(row(id), { modifiers: ["Shift"] });
  await page.click('[data-cmd="bulk.archive"]');
}
const toastTexts = () => page.$$eval(".toast-message", (items) => items.map((t) => t.textContent));
// The toasts on screen now: a notice an earlier test left standing must not count as this one's.
const toastIds = () => page.$$eval(".toast", (items) => items.map((t) => t.id));
async function waitForToast(text, shownBefore = []) {
  await page.waitForFunction(
    ([wanted, old]) =>
      [...document.querySelectorAll(".toast")].some(
        (t) => !old.includes(t.id) && t.querySelector(".toast-message")?.textContent === wanted),
    [text, shownBefore],
  );
}
async function shot(name) {
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${name}.png`) });
}

before(async () => {
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-cache-"));
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
  await userWithMailbox(api, "ana@example.nl", "lang-genoeg-1", "ana@gmail.com");
  await userWithMailbox(api, "bob@example.nl", "lang-genoeg-2", "bob@gmail.com");
  ({ page } = await openPage(browser, app.address));
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("the inbox shows the mailbox; archive leaves at once and z brings it back", async () => {
  await signIn("ana@example.nl", "lang-genoeg-1");
  await page.waitForSelector(".thread-list .thread-row");
  await shot("inbox");
  const before = await settledRowIds();
  const target = before[1];
  await archive(target);
  // The row goes without waiting for the backend's answer.
  await page.waitForSelector(row(target), { state: "detached", timeout: 1500 });
  await waitForToast("1 mails gearchiveerd");
  await shot("archived");
  await page.keyboard.press("z");
  await page.waitForSelector(row(target));
  await waitForToast("Ondaan: 1 mails gearchiveerd");
  // Back in its place. How many rows are drawn follows the list's visible height at that
  // moment, which the toasts and the selection bar may change by a row.
  const after = await settledRowIds();
  assert.deepEqual(after.slice(0, before.length - 1), before.slice(0, -1));
});

test("a throttled archive waits, says so once and then succeeds without the row coming back", async () => {
  await control("POST", "/faults", {
    method: "POST", path: "/mail/threads/*/archive", status: 429, times: 1,
    body: JSON.stringify({ error: "OUTLOOK_THROTTLED:1:ApplicationThrottled" }),
  });
  const target = (await rowIds())[0];
  const shownBefore = await toastIds();
  await archive(target);
  await waitForToast("Wordt op de achtergrond archiveren — Outlook is even druk.", shownBefore);
  await waitForToast("1 mails gearchiveerd", shownBefore);
  assert.equal(await page.locator(row(target)).count(), 0);
  const log = await control("GET", "/requests");
  assert.equal(log.filter((r) => r.method === "POST" && r.path.endsWith("/archive") && r.path.includes(encodeURIComponent(target))).length, 2);
});

test("a 500 puts the archived thread back and counts it as failed", async () => {
  await control("POST", "/faults", {
    method: "POST", path: "/mail/threads/*/archive", status: 500, times: 1,
    body: JSON.stringify({ error: "Interne fout bij archiveren" }),
  });
  const target = (await rowIds())[2];
  const shownBefore = await toastIds();
  await archive(target);
  await waitForToast("0 gearchiveerd, 1 mislukt", shownBefore);
  await page.waitForSelector(row(target));
  await shot("rolled-back");
});

test("a restart shows the last list before the network answers", async () => {
  const shown = await settledRowIds();
  await page.waitForTimeout(1200); // the cache is written at most once a second
  await control("POST", "/faults", { method: "GET", path: "/mail/threads", delayMs: 4000, times: 1 });
  await page.reload();
  await page.waitForSelector(".thread-list .thread-row", { timeout: 2500 });
  assert.deepEqual(await settledRowIds(), shown);
});

test("another user never sees the first user's cached mail", async () => {
  const anas = new Set(await rowIds());
  await page.click(".sidebar-logout");
  // Bob's first lists are slow: whatever shows before they arrive can only come from a cache.
  // Several list requests go out around a sign-in (the inbox, then the folder prefetch), so every
  // one of them is held.
  await control("POST", "/faults", { method: "GET", path: "/mail/threads", delayMs: 8000, times: 10 });
  await signIn("bob@example.nl", "lang-genoeg-2");
  assert.equal(await page.locator(".thread-list .thread-row").count(), 0);
  await page.waitForSelector(".thread-list .thread-row", { timeout: 20000 });
  const bobs = await rowIds();
  assert.ok(bobs.every((id) => !anas.has(id)));
  await page.reload();
  await page.waitForSelector(".thread-list .thread-row");
  assert.ok((await rowIds()).every((id) => !anas.has(id)));
});
