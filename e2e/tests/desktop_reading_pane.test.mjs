// The reading pane in the desktop window against the stand-in backend: a thread opened with a
// real click, the next one with a real key, a newsletter with its tracker banner, and a hostile
// mail whose frame runs nothing and leaves the window where it was. With PARVEL_SCREENSHOTS set,
// the window is captured at each step. Skipped only when there is no display.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { fakeUrlHandler, hasDisplay, launchDesktop } from "../desktop_driver.mjs";
import { backendClient, startServer, userWithMailbox } from "../harness.mjs";

const run = promisify(execFile);
const skip = !hasDisplay && "no display";
const CONTROL_TOKEN = "e2e-control-token-desktop-pane-01";
const APP = "parvel-app://app";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
const EMAIL = "sem@example.nl";
const PASSWORD = "lang-genoeg-5";
const SENDER = { email: "nieuws@winkel.example", name: "Winkel" };

const NEWSLETTER = `<h1>Nieuwsbrief</h1><p>Aanbiedingen van deze week.</p>
<img src="https://open.tracker.example/o.gif" width="1" height="1" alt="">`;
const HOSTILE = `<script>top.location="https://evil.example/"</script>
<img src="x" onerror="top.document.title='pwned'"><p id="plain">Gewone tekst.</p>`;

let backend;
let desktop;
let profile;
let handler;
const threads = {};

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);
const present = (selector, timeout = 15_000) =>
  desktop.waitFor((s) => !!document.querySelector(s), { args: [selector], timeout });
const text = (selector) => desktop.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

async function shot(name) {
  if (!SHOTS) return;
  await run("import", ["-window", desktop.window, path.join(SHOTS, `desktop-pane-${name}.png`)]);
}
async function deliver(connectionId, subject, bodyHtml, bodyText = subject) {
  const { threadId } = await control("POST", "/deliver", { connectionId, from: SENDER, subject, bodyHtml, bodyText });
  return threadId;
}

before(async () => {
  if (skip) return;
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", APP, "--import-seconds", "1",
     "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  const { connectionId } = await userWithMailbox(api, EMAIL, PASSWORD, "sem@gmail.com");
  threads.meeting = await deliver(connectionId, "Kort overleg", "", "Kunnen we donderdag 14:00 even bellen over de offerte?");
  threads.hostile = await deliver(connectionId, "Vreemde mail", HOSTILE);
  threads.newsletter = await deliver(connectionId, "Nieuwsbrief", NEWSLETTER);
  threads.first = await deliver(connectionId, "Planning volgende week", "<p>Zullen we dinsdag afspreken?</p>");
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-desktop-pane-"));
  handler = fakeUrlHandler();
  desktop = await launchDesktop("parvel", ["--automation", "--profile", profile, "--backend", backend.address], {
    env: { ...handler.env, ...(process.env.PARVEL_DESKTOP_THEME ? { GTK_THEME: process.env.PARVEL_DESKTOP_THEME } : {}) },
  });
  await present(".signin-card");
  for (const [selector, value] of [['[data-bind="signin.email"]', EMAIL], ['[data-bind="signin.password"]', PASSWORD]]) {
    await desktop.click(selector);
    await desktop.type(value);
    await desktop.waitFor((s, v) => document.querySelector(s)?.value === v, { args: [selector, value] });
  }
  await desktop.click(".signin-submit");
  await present(`.thread-row[data-arg="${threads.first}"]`, 30_000);
});
after(async () => {
  await desktop?.close();
  await backend?.stop();
  handler?.remove();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("a click opens a thread, a key the next, and the newsletter shows its banner", { skip }, async () => {
  await present(".reading-pane .reading-empty");
  await shot("empty");
  await desktop.click(`.thread-row[data-arg="${threads.first}"]`);
  await present('.pane-mails[data-loaded="true"] iframe[data-mail-body]');
  assert.equal(await text(".pane-subject"), "Planning volgende week");
  await desktop.waitFor((id) => !document.querySelector(`.thread-row.unread[data-arg="${id}"]`), { args: [threads.first] });
  await desktop.waitFor(() =>
    document.querySelector(".mail-open iframe")?.contentDocument?.body?.textContent.includes("dinsdag"));
  await shot("short-thread");
  await desktop.key("Down");
  await desktop.waitFor(() => document.querySelector(".pane-subject")?.textContent === "Nieuwsbrief");
  await present(".tracker-banner");
  assert.equal(await text(".tracker-banner span"), "1 tracker geblokkeerd — afzender ziet niet dat je opent");
  await desktop.waitFor(() =>
    document.querySelector(".mail-open iframe")?.contentDocument?.body?.textContent.includes("Aanbiedingen"));
  await shot("newsletter");
});

test("a hostile mail runs nothing and leaves the window on the application", { skip }, async () => {
  await desktop.click(`.thread-row[data-arg="${threads.hostile}"]`);
  await present(".mail-open iframe[data-mail-body]");
  await desktop.waitFor(() => document.querySelector(".mail-open iframe")?.contentDocument?.querySelector("#plain") != null);
  assert.equal(await desktop.evaluate(() => location.origin + location.pathname), `${APP}/`);
  assert.ok(!(await desktop.evaluate(() => document.title)).includes("pwned"));
  assert.deepEqual(handler.opened(), []);
  await shot("hostile");
});

test("an invitation shows its day in the agenda", { skip }, async () => {
  await desktop.click(`.thread-row[data-arg="${threads.meeting}"]`);
  await present(".slot-card.invitation .slot-day", 15_000);
  assert.equal(await text(".slot-card-title"), "Uitgenodigde dag in je agenda");
  assert.match(await text(".slot-day-hint"), /^(Vrij|Bezet) 14:00–\d{2}:\d{2}$/);
  await shot("invitation");
});
