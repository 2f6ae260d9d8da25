// The open thread and the active mailbox stay together: an address naming a thread of the
// mailbox that is not active makes that mailbox active, and choosing another mailbox while a
// thread is open closes it.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-mailbox-follow-0123";

let backend;
let app;
let browser;
let profile;
let page;
let token;

const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

// A second Gmail mailbox for a user who has one, through the same consent page.
async function linkSecondMailbox(userToken, mailbox) {
  const { code } = await (await api("POST", "/auth/handoff-code", { token: userToken })).json();
  const consent = await (await api("GET", `/auth/gmail/start?months=6&code=${code}`)).text();
  const state = consent.match(/name="state" value="([^"]+)"/)[1];
  await api("POST", "/auth/gmail/consent", { form: { state, decision: "allow", name: mailbox, mailbox } });
  for (;;) {
    const { items } = await (await api("GET", "/auth/connections", { token: userToken })).json();
    if (items.length === 2 && items.every((c) => c.initialSyncCompletedAt)) return items;
    await new Promise((r) => setTimeout(r, 100));
  }
}

const connectionOf = (threadId) => threadId.split(":")[1];
const shownIds = async () => {
  await page.waitForSelector('.thread-list[data-settled="true"] .thread-row');
  return page.$$eval(".thread-list .thread-row", (rows) => rows.map((r) => r.dataset.arg));
};

before(async () => {
  const port = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-mailbox-follow-"));
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
  ({ token } = await userWithMailbox(api, "cara@example.nl", "lang-genoeg-3", "cara@gmail.com"));
  await linkSecondMailbox(token, "cara.prive@gmail.com");
  ({ page } = await openPage(browser, app.address));
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', "cara@example.nl");
  await page.fill('[data-bind="signin.password"]', "lang-genoeg-3");
  await page.click(".signin-submit");
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("a link to a thread of the other mailbox makes that mailbox active", async () => {
  const active = connectionOf((await shownIds())[0]);
  const { items } = await (await api("GET", "/auth/connections", { token })).json();
  const other = items.find((c) => c.id !== active).id;
  const threads = await (await api("GET", `/mail/threads?provider=gmail&folder=inbox&limit=5&connectionId=${other}`, { token })).json();
  const target = threads[0].id;

  await page.goto(`${app.address}?view=inbox&thread=${encodeURIComponent(target)}`);
  await page.waitForSelector(`.thread-row.selected[data-arg="${target}"]`);
  assert.ok((await shownIds()).every((id) => connectionOf(id) === other), "the list is the other mailbox's");
});

test("choosing the other mailbox closes the open thread", async () => {
  const open = await page.$eval(".thread-row.selected", (r) => r.dataset.arg);
  const pill = page.locator('[data-cmd="threads.mailbox"]:not([aria-pressed="true"])').first();
  await pill.click();
  await page.waitForFunction((id) => !new URL(location.href).searchParams.has("thread") &&
    !document.querySelector(`.thread-row[data-arg="${CSS.escape(id)}"]`), open);
  assert.equal(await page.locator(".thread-row.selected").count(), 0);
});
