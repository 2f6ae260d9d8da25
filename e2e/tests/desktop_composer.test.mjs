// The composer window in the desktop window against the stand-in backend: "c" opens it with the
// focus in the body, real typing fills it, a send goes out through the backend after the undo
// delay, and Escape keeps an unfinished mail as a draft. With PARVEL_SCREENSHOTS set, the window
// is captured in light and dark. Skipped only when there is no display.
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
const CONTROL_TOKEN = "e2e-control-token-desktop-composer-1";
const APP = "parvel-app://app";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
const EMAIL = "noor@example.nl";
const PASSWORD = "lang-genoeg-7";

let backend;
let desktop;
let profile;
let handler;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);
const present = (selector, timeout = 15_000) =>
  desktop.waitFor((s) => !!document.querySelector(s), { args: [selector], timeout });

async function shot(name) {
  if (!SHOTS) return;
  for (const theme of ["dark", "light"]) {
    await desktop.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await run("import", ["-window", desktop.window, path.join(SHOTS, `desktop-composer-${name}-${theme}.png`)]);
  }
  await desktop.evaluate(() => document.documentElement.removeAttribute("data-theme"));
}

async function typeInto(selector, value) {
  await desktop.click(selector);
  await desktop.type(value);
  await desktop.waitFor((s, v) => document.querySelector(s)?.value === v, { args: [selector, value] });
}

before(async () => {
  if (skip) return;
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", APP, "--import-seconds", "1",
     "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  const { connectionId } = await userWithMailbox(api, EMAIL, PASSWORD, "noor@gmail.com");
  await control("POST", "/deliver", { connectionId, from: { email: "bas@klant.nl", name: "Bas" }, subject: "Planning", bodyText: "Hoi" });
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-desktop-composer-"));
  handler = fakeUrlHandler();
  desktop = await launchDesktop("parvel", ["--automation", "--profile", profile, "--backend", backend.address], {
    env: handler.env,
  });
  await present(".signin-card");
  await typeInto('[data-bind="signin.email"]', EMAIL);
  await typeInto('[data-bind="signin.password"]', PASSWORD);
  await desktop.click(".signin-submit");
  await present(".thread-row", 30_000);
});
after(async () => {
  await desktop?.close();
  await backend?.stop();
  handler?.remove();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test("c opens the window, a typed mail goes out, Escape keeps a draft", { skip }, async () => {
  await desktop.key("c");
  await desktop.waitFor(() => document.activeElement?.matches("#composer .composer-body"));
  await shot("empty");
  await typeInto('#composer [data-bind="compose.to"]', "bas@klant.nl");
  await typeInto('#composer [data-bind="compose.subject"]', "Vanaf de desktop");
  await typeInto("#composer .composer-body", "Getypt in het venster.");
  await present('#composer [data-save-state="saved"]');
  await shot("filled");
  await desktop.click("#composer .composer-send");
  let sent;
  for (let i = 0; i < 400 && !sent; i++) {
    sent = (await control("GET", "/sent")).find((s) => s.body.subject === "Vanaf de desktop");
    if (!sent) await new Promise((r) => setTimeout(r, 50));
  }
  assert.ok(sent, "the backend received the mail");
  assert.match(sent.body.bodyText, /^Getypt in het venster\./);

  await desktop.key("c");
  await desktop.waitFor(() => document.activeElement?.matches("#composer .composer-body"));
  await typeInto('#composer [data-bind="compose.subject"]', "Nog niet af");
  await desktop.key("Escape");
  await desktop.waitFor(() => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent === "Opgeslagen in Concepten"));
  assert.equal(await desktop.evaluate(() => document.querySelector("#composer") === null), true);
});
