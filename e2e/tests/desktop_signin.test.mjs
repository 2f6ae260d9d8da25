// Sign-in, onboarding and connecting Outlook in the desktop window against the stand-in backend:
// the consent page loads in the window itself, and its redirect back into the application's own
// address must bring the application back with the import overlay and then the shell.
// Skipped only when there is no display.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fakeUrlHandler, hasDisplay, launchDesktop } from "../desktop_driver.mjs";
import { startServer } from "../harness.mjs";

const skip = !hasDisplay && "no display";
const CONTROL_TOKEN = "e2e-control-token-0123456789";
const APP = "parvel-app://app";

let backend;
let desktop;
let profile;
let handler;

before(async () => {
  if (skip) return;
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", APP, "--import-seconds", "4",
     "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-desktop-signin-"));
  handler = fakeUrlHandler();
  desktop = await launchDesktop("parvel", ["--automation", "--profile", profile, "--backend", backend.address], {
    env: handler.env,
  });
});
after(async () => {
  await desktop?.close();
  await backend?.stop();
  handler?.remove();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

async function control(method, route) {
  const response = await fetch(`${backend.address}/__control${route}`, {
    method,
    headers: { "X-Control-Token": CONTROL_TOKEN },
  });
  return response.json();
}

const text = (selector) => desktop.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
const present = (selector, timeout = 15_000) =>
  desktop.waitFor((s) => !!document.querySelector(s), { args: [selector], timeout });

// Typing into a field as a person does: click, select what is there, type over it.
async function fill(selector, value) {
  await desktop.click(selector);
  await desktop.key("ctrl+a");
  await desktop.type(value);
  await desktop.waitFor((s, v) => document.querySelector(s)?.value === v, { args: [selector, value] });
}

test("register, connect Outlook with 12 months, come back from consent and reach the shell", { skip }, async () => {
  // Notes every screen that appears, kept in session storage across the consent page's visit.
  await desktop.evaluate(() => {
    const note = () => {
      const seen = new Set(JSON.parse(sessionStorage.getItem("screens") ?? "[]"));
      const overlay = document.querySelector(".startup-overlay-title");
      if (overlay) seen.add(`overlay:${overlay.textContent}`);
      const success = document.querySelector(".signin-success-title");
      if (success) seen.add(`success:${success.textContent}`);
      sessionStorage.setItem("screens", JSON.stringify([...seen]));
    };
    new MutationObserver(note).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await present(".signin-card");
  assert.equal(await text(".signin-title"), "Welkom terug.");
  await desktop.click(".signin-toggle");
  await present('.signin-card[data-mode="register"]');
  await fill('[data-bind="signin.name"]', "Eva Jansen");
  await fill('[data-bind="signin.email"]', "eva@example.nl");
  await fill('[data-bind="signin.password"]', "lang-genoeg-1");
  await desktop.click(".signin-submit");
  await present('.onboarding-provider[data-provider="outlook"]:not([disabled])');
  // The success screen shows only briefly; the page's own observer saw it.
  const before = await desktop.evaluate("JSON.parse(sessionStorage.getItem('screens') ?? '[]')");
  assert.ok(before.includes("success:Welkom, Eva Jansen"), `the success screen showed: ${before}`);
  await desktop.click('.onboarding-provider[data-provider="outlook"]');
  await present(".sync-window");
  assert.equal(await text(".sync-window-title"), "Outlook koppelen — hoeveel mail importeren?");
  await desktop.click('.sync-window-choice[data-arg="12"]');

  // The consent page is the backend's, in this same window.
  await desktop.waitFor((origin) => location.href.startsWith(origin) && !!document.querySelector("button.allow"), {
    args: [backend.address],
    timeout: 15_000,
  });
  await desktop.click("button.allow");

  await desktop.waitFor((app) => location.href.startsWith(app), { args: [APP], timeout: 15_000 });
  // Read in one go: under load the overlay may be gone again by the next command.
  const title = await desktop.waitFor(
    () => document.querySelector(".startup-overlay [role=progressbar]") && document.querySelector(".startup-overlay-title")?.textContent,
    { timeout: 15_000 },
  );
  assert.equal(title, "Outlook wordt ingeladen");
  // The return parameters were read and taken out of the address.
  const address = new URL(await desktop.evaluate("location.href"));
  for (const name of ["mail_connected", "provider", "connectionId"]) assert.equal(address.searchParams.has(name), false, name);

  await desktop.waitFor(() => document.querySelector(".startup-import-phase")?.textContent === "Klaar", { timeout: 20_000 });
  await desktop.waitFor(() => !document.querySelector(".startup-overlay") && !!document.querySelector(".app-shell"), {
    timeout: 20_000,
  });
  assert.match(await text(".sidebar-account-email"), /eva@example\.nl/);
  const screens = await desktop.evaluate("JSON.parse(sessionStorage.getItem('screens') ?? '[]')");
  assert.ok(screens.includes("overlay:Account koppelen"), `the hand-off overlay showed first: ${screens}`);

  const log = await control("GET", "/requests");
  const start = log.find((r) => r.path === "/auth/outlook/start");
  assert.ok(start, "the window went to the OAuth start");
  assert.match(start.query, /(^|&)months=12(&|$)/);
  // Nothing of this round trip went to an outside browser.
  assert.deepEqual(handler.opened(), []);
});

test("the stored session survives a restart of the window", { skip }, async () => {
  await desktop.close();
  desktop = await launchDesktop("parvel", ["--automation", "--profile", profile, "--backend", backend.address], {
    env: handler.env,
  });
  await present(".app-shell", 20_000);
  assert.match(await text(".sidebar-account-email"), /eva@example\.nl/);
  assert.equal(await desktop.evaluate("!!document.querySelector('.signin-card')"), false);
});
