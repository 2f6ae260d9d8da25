// What a sign-in and a sign-out ask of the backend, read from the stand-in's request log: each
// list of a new session is fetched once (not again for the session alignment or its first
// change signal), and a sign-out never sends a list request without the user's token.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-signin-requests-0123";
// The folder prefetch warms these some seconds after a sign-in; the inbox is on screen first.
const FOLDERS = ["inbox", "sent", "drafts", "archive", "trash", "spam"];

let backend;
let app;
let browser;
let profile;
let page;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

async function signIn(email, password) {
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', email);
  await page.fill('[data-bind="signin.password"]', password);
  await page.click(".signin-submit");
  await page.waitForSelector('.thread-list[data-settled="true"] .thread-row');
}

const listRequests = (log) =>
  log.filter((r) => r.method === "GET" && r.path === "/mail/threads")
    .map((r) => ({ ...r, params: new URLSearchParams(r.query) }));

// The log once every folder of the prefetch was asked for: by then the alignment and the first
// change signal (a quarter of a second after the sign-in) have long had their effect.
async function logAfterPrefetch() {
  for (;;) {
    const log = await control("GET", "/requests");
    const asked = new Set(listRequests(log).map((r) => r.params.get("folder")));
    if (FOLDERS.every((f) => asked.has(f))) return log;
    await new Promise((r) => setTimeout(r, 200));
  }
}

function firstPagesPerFolder(log) {
  const counts = Object.fromEntries(FOLDERS.map((f) => [f, 0]));
  for (const r of listRequests(log)) if (!r.params.has("before")) counts[r.params.get("folder")] += 1;
  return counts;
}

before(async () => {
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-signin-requests-"));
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

const once = Object.fromEntries(FOLDERS.map((f) => [f, 1]));

test("a sign-in asks for each list once", async () => {
  await control("DELETE", "/requests");
  await signIn("ana@example.nl", "lang-genoeg-1");
  const log = await logAfterPrefetch();
  assert.deepEqual(firstPagesPerFolder(log), once);
  assert.ok(log.some((r) => r.method === "POST" && r.path === "/mail/sync/gmail"), "the session was aligned");
});

test("a sign-out sends no list request without a token, and the next user's lists come once", async () => {
  await control("DELETE", "/requests");
  await page.click(".sidebar-logout");
  await signIn("bob@example.nl", "lang-genoeg-2");
  const log = await logAfterPrefetch();
  const bearerless = listRequests(log).filter((r) => !r.bearer);
  assert.deepEqual(bearerless.map((r) => r.query), []);
  // Whatever the sign-out still had on its way carried ana's token; bob's lists came once each.
  const bobs = log.filter((r) => r.user === "bob@example.nl");
  assert.deepEqual(firstPagesPerFolder(bobs), once);
});
