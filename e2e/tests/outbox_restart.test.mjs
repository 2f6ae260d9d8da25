// Sends left waiting by an earlier process, picked up by serve mode against the stand-in
// backend once the user is signed in: one that was on its way goes out again under its key,
// one whose moment passed while the app was closed becomes a draft and the user is told.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { buildDir, launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-outbox-0123456789";
const shots = path.join(buildDir, "screenshots");

let backend;
let app;
let browser;
let profile;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

function pendingSend(id, subject, scheduledFor, sending) {
  const message = {
    to: [{ email: "bas@klant.nl", name: "Bas" }], cc: [], bcc: [], subject,
    bodyHtml: `<p>${subject}</p>`, bodyText: subject, inReplyToMailId: null,
    forwardSourceMailId: null, replaceReplyQuote: false, attachments: [],
  };
  const sendOptions = { mode: "now", scheduledAt: null, serializedAttachments: [], idempotencyKey: id };
  return { id, accountId: "", message, sendOptions, scheduledFor, sending };
}

// What an earlier process left in the profile's outbox database.
function leaveInOutbox(entries) {
  const file = path.join(profile, "database-parvel-outbox-v1.sqlite3");
  const quote = (text) => `'${text.replaceAll("'", "''")}'`;
  const sql = [
    "CREATE TABLE IF NOT EXISTS object_stores(name TEXT PRIMARY KEY NOT NULL);",
    "CREATE TABLE IF NOT EXISTS records(store TEXT NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL, PRIMARY KEY(store, key));",
    "INSERT OR IGNORE INTO object_stores(name) VALUES('pending');",
    ...entries.map((e) => `INSERT INTO records(store, key, value) VALUES('pending', ${quote(e.id)}, ${quote(JSON.stringify(e))});`),
  ].join("\n");
  execFileSync("sqlite3", [file], { input: sql });
}

before(async () => {
  fs.mkdirSync(shots, { recursive: true });
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  await userWithMailbox(api, "ana@example.nl", "lang-genoeg-1", "ana@gmail.com");
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-outbox-"));
  const now = Date.now();
  leaveInOutbox([
    pendingSend("send-1-onweg", "Onderweg", now - 60_000, true),
    pendingSend("send-2-telaat", "Te laat", now - 600_000, false),
  ]);
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("after sign-in the send on its way arrives once and the overdue one is a draft with a notice", async () => {
  const notice =
    'Je mail "Te laat" is niet verzonden: Parvel was gesloten op het moment van verzenden. Hij staat in Concepten.';
  const { page } = await openPage(browser, app.address);
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', "ana@example.nl");
  await page.fill('[data-bind="signin.password"]', "lang-genoeg-1");
  await page.click(".signin-submit");
  await page.waitForSelector(".app-shell");
  // The toast is the sentinel: it comes once the queue was picked up.
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent === wanted),
    notice,
  );
  await page.screenshot({ path: path.join(shots, "outbox-overdue-notice-light.png") });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.screenshot({ path: path.join(shots, "outbox-overdue-notice-dark.png") });
  // The send on its way goes out right after the restore that showed the notice.
  let sent = [];
  for (let i = 0; i < 200 && sent.length === 0; i++) {
    sent = await control("GET", "/sent");
    if (sent.length === 0) await new Promise((r) => setTimeout(r, 50));
  }
  assert.deepEqual(sent.map((s) => [s.idempotencyKey, s.body.subject]), [["send-1-onweg", "Onderweg"]]);
  await page.close();

  // A new page is a new run of the same process: nothing is restored or told twice.
  const { page: again } = await openPage(browser, app.address);
  await again.waitForSelector(".app-shell");
  assert.equal(await again.locator(".toast-message").count(), 0);
  assert.equal((await control("GET", "/sent")).length, 1);
  await again.close();
});
