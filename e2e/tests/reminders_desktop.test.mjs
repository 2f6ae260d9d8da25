// Setting a reminder in the desktop window, with real keys: "h" on the open thread opens the
// popover, the typed phrase shows its moment, Enter sets it and "Mijn reminders" shows the thread
// with its count. With PARVEL_SCREENSHOTS set, the window is captured at each step (light, or
// dark with PARVEL_DESKTOP_THEME=Adwaita:dark). Skipped only when there is no display.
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
const CONTROL_TOKEN = "e2e-control-token-desktop-remind-1";
const APP = "parvel-app://app";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
const THEME = process.env.PARVEL_DESKTOP_THEME;
const EMAIL = "lot@example.nl";
const PASSWORD = "lang-genoeg-7";
const SENDER = { email: "jan@bureau.example", name: "Jan de Vries" };

let backend;
let desktop;
let profile;
let handler;
let threadId;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);
const present = (selector, timeout = 15_000) =>
  desktop.waitFor((s) => !!document.querySelector(s), { args: [selector], timeout });
const text = (selector) => desktop.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);

async function shot(name) {
  if (!SHOTS) return;
  const scheme = THEME?.includes("dark") ? "dark" : "light";
  await run("import", ["-window", desktop.window, path.join(SHOTS, `desktop-reminders-${name}-${scheme}.png`)]);
}

before(async () => {
  if (skip) return;
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", APP, "--import-seconds", "1",
     "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  const { connectionId } = await userWithMailbox(api, EMAIL, PASSWORD, "lot@gmail.com");
  await control("POST", "/deliver", { connectionId, from: SENDER, subject: "Offerte verbouwing",
                                      bodyHtml: "<p>Kun je vóór vrijdag reageren?</p>", bodyText: "Kun je vóór vrijdag reageren?" });
  ({ threadId } = await control("POST", "/deliver", { connectionId, from: SENDER, subject: "Concept contract",
                                                     bodyHtml: "<p>Graag je opmerkingen.</p>", bodyText: "Graag je opmerkingen." }));
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-desktop-remind-"));
  handler = fakeUrlHandler();
  desktop = await launchDesktop("parvel", ["--automation", "--profile", profile, "--backend", backend.address], {
    env: { ...handler.env, ...(THEME ? { GTK_THEME: THEME } : {}) },
  });
  await present(".signin-card");
  for (const [selector, value] of [['[data-bind="signin.email"]', EMAIL], ['[data-bind="signin.password"]', PASSWORD]]) {
    await desktop.click(selector);
    await desktop.type(value);
    await desktop.waitFor((s, v) => document.querySelector(s)?.value === v, { args: [selector, value] });
  }
  await desktop.click(".signin-submit");
  await present(`.thread-row[data-arg="${threadId}"]`, 30_000);
});
after(async () => {
  await desktop?.close();
  await backend?.stop();
  handler?.remove();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("h on the open thread sets a reminder that moves it to Mijn reminders", { skip }, async () => {
  await present(".list-empty, .thread-row"); // the list is drawn
  await shot("reminders-empty-sidebar");
  await desktop.click(`.thread-row[data-arg="${threadId}"]`);
  await present(`.reading-pane[data-thread="${threadId}"] #pane-reminder`);
  await desktop.key("h");
  await present(".reminder-popover input");
  await desktop.waitFor(() => document.activeElement?.matches(".reminder-popover input"));
  await desktop.type("zomaar iets");
  await present(".reminder-popover-error");
  await shot("popover-error");
  for (let i = 0; i < "zomaar iets".length; i++) await desktop.key("BackSpace");
  await desktop.type("morgen 9u");
  await present(".reminder-popover-moment strong");
  assert.match(await text(".reminder-popover-moment"), /09:00$/);
  await shot("popover-parsed");
  await desktop.key("Return");
  await desktop.waitFor(() => document.querySelector(".list-title")?.textContent === "Mijn reminders");
  await present(`.thread-row[data-arg="${threadId}"] .thread-row-reminder`);
  await desktop.waitFor(() => document.querySelector('.nav-item[data-arg="reminders"] .nav-count')?.textContent === "1");
  await shot("mine-filled");
});
