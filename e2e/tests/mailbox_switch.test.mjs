// Two linked mailboxes against serve mode and the stand-in backend: a switch with the pills asks
// the stand-in for each list of the new mailbox once (read from its request log), and the
// sidebar's spam count is what the active mailbox's spam folder holds, nothing for none.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox, linkMailbox, signInWithForm,
} from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-mailbox-switch-0123";
const FOLDERS = ["inbox", "sent", "drafts", "archive", "trash", "spam"];

let backend;
let app;
let browser;
let profile;
let page;
let first;
let second;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

const listRequests = (log, connectionId) =>
  log.filter((r) => r.method === "GET" && r.path === "/mail/threads")
    .map((r) => new URLSearchParams(r.query))
    .filter((params) => params.get("connectionId") === connectionId);

// The log once the folder prefetch has asked for every folder of the mailbox: by then the
// switch's own fetches, the session alignment and the change signals have had their effect.
async function logAfterPrefetch(connectionId) {
  for (;;) {
    const log = await control("GET", "/requests");
    const asked = new Set(listRequests(log, connectionId).map((p) => p.get("folder")));
    if (FOLDERS.every((f) => asked.has(f))) return log;
    await new Promise((r) => setTimeout(r, 200));
  }
}

async function spamHeld(token, connectionId) {
  const query = `provider=gmail&folder=spam&limit=100&connectionId=${encodeURIComponent(connectionId)}`;
  return (await (await api("GET", `/mail/threads?${query}`, { token })).json()).length;
}

// The sidebar's spam count once the spam list is on screen (its rows, or its empty state).
async function shownSpamCount() {
  await page.click('.nav-item[data-arg="spam"]');
  await page.waitForSelector('.list-column[data-fetching="false"] :is(.k-empty, .thread-list[data-settled="true"] .thread-row)');
  const badge = await page.$('.nav-item[data-arg="spam"] .nav-count');
  return badge ? Number(await badge.textContent()) : 0;
}

before(async () => {
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-mailbox-switch-"));
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
  // The first mailbox is empty (no spam at all), the second has generated mail with spam.
  const user = await userWithMailbox(api, "cas@example.nl", "lang-genoeg-3", "cas@gmail.com", { months: 0 });
  first = { ...user, mailbox: "cas@gmail.com" };
  second = { token: user.token, mailbox: "cas.werk@gmail.com",
             connectionId: await linkMailbox(api, user.token, "cas.werk@gmail.com") };
  ({ page } = await openPage(browser, app.address));
  await page.setViewportSize({ width: 1440, height: 900 });
  await signInWithForm(page, "cas@example.nl", "lang-genoeg-3");
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// The pill of a mailbox, by its address (its title).
const pill = (mailbox) => `.mailbox-pill[title="${mailbox}"]`;
async function switchTo(mailbox) {
  await page.click('.nav-item[data-arg="split-important"]');
  await page.click(pill(mailbox));
  await page.waitForSelector(`${pill(mailbox)}.active`);
}

// The mailbox not shown since the sign-in: none of its lists is in the cache yet.
test("a switch to the other mailbox asks for each of its lists once", async () => {
  await page.waitForSelector(".mailbox-pill.active");
  const shown = await page.getAttribute(".mailbox-pill.active", "title");
  const [from, to] = shown === first.mailbox ? [first, second] : [second, first];
  await logAfterPrefetch(from.connectionId); // what the sign-in set going is done
  await control("DELETE", "/requests");
  await switchTo(to.mailbox);
  const log = await logAfterPrefetch(to.connectionId);
  const counts = Object.fromEntries(FOLDERS.map((f) => [f, 0]));
  for (const params of listRequests(log, to.connectionId))
    if (!params.has("before")) counts[params.get("folder")] += 1;
  assert.deepEqual(counts, Object.fromEntries(FOLDERS.map((f) => [f, 1])));
});

test("the spam count shows what the active mailbox's spam folder holds, and nothing for none", async () => {
  assert.equal(await spamHeld(first.token, first.connectionId), 0);
  const held = await spamHeld(second.token, second.connectionId);
  assert.ok(held > 0, "the generated mailbox has spam");
  await switchTo(first.mailbox);
  assert.equal(await shownSpamCount(), 0);
  await switchTo(second.mailbox);
  assert.equal(await shownSpamCount(), held);
  await switchTo(first.mailbox);
  assert.equal(await shownSpamCount(), 0);
});
