// Sign-in, onboarding and the mailbox connection against serve mode and the stand-in backend.
import assert from "node:assert/strict";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer, backendClient, freePort } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-0123456789";

// The backend prints "… luistert op http://127.0.0.1:PORT" without a trailing slash.
// The backend prints its address without a trailing "/" ("… luistert op http://…").
function startBackend(appOrigin) {
  return startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", appOrigin, "--import-seconds", "2",
     "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
}

let backend;
let app;
let browser;
let profile;

before(async () => {
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  backend = await startBackend(origin);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-signin-"));
  app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

// Watches the page from its first paint: which screens appeared at all.
async function watchScreens(context) {
  await context.addInitScript(() => {
    // Kept in the tab's session storage, so what showed before a navigation is still known.
    window.__screens = new Set(JSON.parse(sessionStorage.getItem("screens") ?? "[]"));
    const note = () => {
      for (const [cls, name] of [
        [".centred-notice", "loading"],
        [".signin-card", "signin"],
        [".signin-success", "success"],
        [".onboarding-card", "onboarding"],
        [".app-shell", "shell"],
      ]) {
        const el = document.querySelector(cls);
        if (el) window.__screens.add(name === "loading" ? `loading:${el.textContent}` : name);
      }
      const overlay = document.querySelector(".startup-overlay-title");
      if (overlay) window.__screens.add(`overlay:${overlay.textContent}`);
      sessionStorage.setItem("screens", JSON.stringify([...window.__screens]));
    };
    new MutationObserver(note).observe(document, { childList: true, subtree: true, characterData: true });
  });
}
const screens = (page) => page.evaluate(() => [...window.__screens]);
const forgetScreens = (page) =>
  page.evaluate(() => {
    window.__screens.clear();
    sessionStorage.removeItem("screens");
  });

let page;
let context;

test("a first start without a token shows the session check, then the sign-in card", async () => {
  const opened = await openPage(browser, "about:blank");
  ({ page, context } = opened);
  await watchScreens(context);
  // Over loopback the check can answer within the engine's first render, which then never
  // shows the loading notice; a slow answer, as on a real network, makes it visible.
  await control("POST", "/faults", { method: "GET", path: "/users/me", delayMs: 400, times: 1 });
  await page.goto(app.address);
  await page.waitForSelector(".signin-card");
  assert.ok((await screens(page)).includes("loading:Sessie laden…"));
  assert.equal(await page.textContent(".signin-title"), "Welkom terug.");
  // The fields sit in a real form (password managers see it), which never submits the page away.
  // A listener on the window runs after the page's own (on the document): it sees whether the
  // submission was cancelled, which is what keeps the page from navigating; no waiting needed.
  const submission = await page.evaluate(() => {
    window.__samePage = true;
    let prevented = null;
    window.addEventListener("submit", (e) => (prevented = e.defaultPrevented), { once: true });
    document.querySelector("form.signin-form").requestSubmit();
    return prevented;
  });
  assert.equal(submission, true);
  assert.equal(await page.evaluate(() => window.__samePage), true);
  assert.deepEqual(opened.errors, []);
});

test("registering with a 7-character password is refused before any request", async () => {
  await control("DELETE", "/requests");
  await page.click(".signin-toggle");
  await page.waitForSelector('.signin-card[data-mode="register"]');
  await page.fill('[data-bind="signin.name"]', "Eva Jansen");
  await page.fill('[data-bind="signin.email"]', "eva@example.nl");
  await page.fill('[data-bind="signin.password"]', "1234567");
  await page.click(".signin-submit");
  await page.waitForFunction(() => document.querySelector(".signin-error")?.textContent.includes("minstens 8 tekens"));
  const log = await control("GET", "/requests");
  assert.deepEqual(log.filter((r) => r.path === "/users/register"), []);
});

test("register, connect Outlook with 12 months, watch the import and reach the shell", async () => {
  await page.fill('[data-bind="signin.password"]', "lang-genoeg-1");
  await page.click(".signin-submit");
  await page.waitForSelector(".signin-success");
  assert.equal(await page.textContent(".signin-success-title"), "Welkom, Eva Jansen");
  await page.waitForSelector(".onboarding-card");
  await page.waitForSelector('.onboarding-provider[data-provider="outlook"]:not([disabled])');
  await page.click('.onboarding-provider[data-provider="outlook"]');
  await page.waitForSelector(".sync-window");
  assert.equal(await page.textContent(".sync-window-title"), "Outlook koppelen — hoeveel mail importeren?");
  // Escape cancels; the dialog comes back with another click.
  await page.keyboard.press("Escape");
  await page.waitForSelector(".sync-window", { state: "detached" });
  await page.click('.onboarding-provider[data-provider="outlook"]');
  await page.click('.sync-window-choice[data-arg="12"]');
  await page.waitForURL((url) => url.href.startsWith(backend.address));
  await page.click("button.allow");

  await page.waitForSelector(".startup-overlay [role=progressbar]");
  assert.equal(await page.getAttribute(".startup-overlay [role=progressbar]", "aria-label"), "Voortgang mailbox-import");
  assert.equal(await page.textContent(".startup-overlay-title"), "Outlook wordt ingeladen");
  const url = new URL(page.url());
  assert.equal(url.origin, new URL(app.address).origin);
  for (const name of ["mail_connected", "provider", "connectionId"]) assert.equal(url.searchParams.has(name), false, name);
  // "Klaar" stands for less than half a second: on a busy machine the overlay may close before
  // the page has drawn it, so its closing counts as well.
  await page.waitForFunction(
    () => document.querySelector(".startup-import-phase")?.textContent === "Klaar" || !document.querySelector(".startup-overlay"),
    null,
    { timeout: 20000 },
  );
  await page.waitForSelector(".startup-overlay", { state: "detached" });
  await page.waitForSelector(".app-shell");
  assert.match(await page.textContent(".sidebar-account-email"), /eva@example\.nl/);
  assert.ok((await screens(page)).includes("overlay:Account koppelen"), "the hand-off overlay showed first");

  const log = await control("GET", "/requests");
  const start = log.find((r) => r.path === "/auth/outlook/start");
  assert.ok(start, "the view went to the OAuth start");
  assert.match(start.query, /(^|&)months=12(&|$)/);
  assert.ok(log.some((r) => r.path === "/calendar/outlook/events"), "the Outlook import loads the agenda");
});

test("a stored valid session skips the success screen", async () => {
  await forgetScreens(page);
  await page.reload();
  await page.waitForSelector(".app-shell");
  const seen = await screens(page);
  assert.equal(seen.includes("success"), false, seen.join(","));
  assert.equal(seen.includes("signin"), false, seen.join(","));
});

test("a user whose only mailbox is imported goes straight to the shell; logout returns to sign-in", async () => {
  const registered = await (await api("POST", "/users/register", { body: { email: "piet@example.nl", password: "lang-genoeg-2" } })).json();
  const { code } = await (await api("POST", "/auth/handoff-code", { token: registered.token })).json();
  const consent = await (await api("GET", `/auth/gmail/start?months=6&code=${code}`)).text();
  const state = consent.match(/name="state" value="([^"]+)"/)[1];
  const done = await api("POST", "/auth/gmail/consent", {
    form: { state, decision: "allow", name: "Piet", mailbox: "piet@gmail.com" },
  });
  assert.equal(done.status, 303);
  for (let i = 0; i < 50; i++) {
    const { items } = await (await api("GET", "/auth/connections", { token: registered.token })).json();
    if (items[0]?.initialSyncCompletedAt) break;
    await new Promise((r) => setTimeout(r, 200));
  }

  await page.click(".sidebar-logout");
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', "piet@example.nl");
  await page.fill('[data-bind="signin.password"]', "lang-genoeg-2");
  await page.click(".signin-submit");
  await page.waitForSelector(".app-shell");
  assert.equal(await page.locator(".onboarding-card").count(), 0);
  assert.equal(await page.locator(".startup-overlay").count(), 0);
  assert.match(await page.textContent(".sidebar-account-email"), /piet@gmail\.com/);

  await page.click(".sidebar-logout");
  await page.waitForSelector(".signin-card");
  await page.reload();
  await page.waitForSelector(".signin-card");
});
