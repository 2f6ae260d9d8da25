// Signing in to the desktop app through the web: the web app's "/desktop-login" page signs in and
// hands the session token to the app through a "parvel://auth" link, and the desktop app takes
// such links at start — asking first when someone else is signed in. Against the stand-in backend;
// the desktop half is skipped when there is no display.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, test } from "node:test";
import { fakeUrlHandler, hasDisplay, launchDesktop } from "../desktop_driver.mjs";
import { backendClient, buildDir, launchBrowser, openPage, startServer, freePort } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-0123456789";

let backend;
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

async function registered(email, displayName) {
  const response = await api("POST", "/users/register", { body: { email, password: "lang-genoeg-1", displayName } });
  assert.equal(response.status, 200, `register ${email}`);
  return (await response.json()).token;
}

async function userOf(token) {
  const response = await api("GET", "/users/me", { token });
  return response.status === 200 ? (await response.json()).user ?? null : null;
}

before(async () => {
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
});
after(async () => {
  await backend?.stop();
});

describe("the web sign-in page", () => {
  let app;
  let browser;
  let profile;

  before(async () => {
    const port = await freePort();
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-web-signin-"));
    app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  // The page's hand-offs, as the page announced them (a test browser cannot follow the link).
  async function openSignInPage() {
    const { page, context, errors } = await openPage(browser, new URL("desktop-login", app.address).href);
    await page.evaluate(() => {
      window.__handOffs = [];
      window.addEventListener("parvel-navigate", (e) => window.__handOffs.push(e.detail));
    });
    await page.waitForSelector(".signin-card");
    return { page, context, errors };
  }

  test("signs in, hands the token to the app, and the button hands it again", async () => {
    await registered("web@example.nl", "Wen Web");
    const { page, context, errors } = await openSignInPage();
    assert.equal(await page.textContent(".signin-title"), "Parvel");
    assert.equal(await page.textContent(".signin-lead"), "Log in om de desktop-app te koppelen.");
    assert.equal(await page.locator(".signin-web").count(), 0, "no web sign-in button on the web");

    await page.fill('[data-bind="handoff.email"]', "  web@example.nl ");
    await page.fill('[data-bind="handoff.password"]', "verkeerd-wachtwoord");
    await page.click(".signin-submit");
    await page.waitForFunction(() => document.querySelector(".signin-error")?.textContent.length > 0);
    const refusal = await page.textContent(".signin-error");
    assert.notEqual(refusal, "Er ging iets mis. Probeer het opnieuw.", "the backend's own message is shown");
    assert.deepEqual(await page.evaluate(() => window.__handOffs), []);

    await page.fill('[data-bind="handoff.password"]', "lang-genoeg-1");
    await page.click(".signin-submit");
    await page.waitForSelector(".signin-handed-off");
    assert.equal(await page.textContent(".signin-handed-off .signin-lead"), "Inloggen gelukt — je kunt terug naar de Parvel-app.");
    await page.waitForFunction(() => window.__handOffs.length === 1);
    const [link] = await page.evaluate(() => window.__handOffs);
    const url = new URL(link);
    assert.equal(url.protocol, "parvel:");
    assert.equal(url.host, "auth");
    const token = url.searchParams.get("token");
    assert.equal((await userOf(token))?.email, "web@example.nl", "the handed token is the user's session");

    await page.click(".signin-handed-off .signin-submit");
    await page.waitForFunction(() => window.__handOffs.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__handOffs), [link, link]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("register mode creates the account and hands it over", async () => {
    const { page, context } = await openSignInPage();
    await page.click(".signin-toggle");
    await page.waitForSelector('.signin-card[data-mode="register"]');
    assert.equal(await page.textContent(".signin-lead"), "Maak een account aan voor de desktop-app.");
    await page.fill('[data-bind="handoff.name"]', " Nieuw Account ");
    await page.fill('[data-bind="handoff.email"]', "nieuw@example.nl");
    await page.fill('[data-bind="handoff.password"]', "lang-genoeg-2");
    await page.click(".signin-submit");
    await page.waitForFunction(() => window.__handOffs.length === 1);
    const token = new URL(await page.evaluate(() => window.__handOffs[0])).searchParams.get("token");
    const user = await userOf(token);
    assert.equal(user?.email, "nieuw@example.nl");
    await context.close();
  });
});

describe("the desktop app takes the link", { skip: !hasDisplay && "no display" }, () => {
  let profile;
  let handler;
  let desktop;

  before(() => {
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-link-profile-"));
    handler = fakeUrlHandler();
  });
  after(async () => {
    await desktop?.close();
    handler?.remove();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  const WEB_LOGIN = "http://127.0.0.1:9/desktop-login";
  const launch = (...links) =>
    launchDesktop(
      "parvel",
      ["--automation", "--profile", profile, "--backend", backend.address, "--web-login", WEB_LOGIN, ...links],
      { env: handler.env },
    );
  const present = (selector, timeout = 15_000) =>
    desktop.waitFor((s) => !!document.querySelector(s), { args: [selector], timeout });
  const signedInAs = () => desktop.evaluate(() => document.querySelector(".onboarding-card strong")?.textContent ?? null);

  test("a fresh start with a link signs in; the web button opens the sign-in page", async () => {
    desktop = await launch("parvel://auth?token=not-a-real-token");
    await present(".signin-card");
    await desktop.click(".signin-web");
    assert.deepEqual(await handler.waitForOpened(1), [WEB_LOGIN]);
    await desktop.close();

    const token = await registered("link@example.nl", "Link Gebruiker");
    desktop = await launch("parvel://auth?token=", `parvel://auth?token=${encodeURIComponent(token)}`);
    await present(".onboarding-card");
    assert.equal(await signedInAs(), "link@example.nl");
    await desktop.close();
  });

  test("someone signed in is asked before another account's link takes over", async () => {
    const other = await registered("ander@example.nl", "Ander Account");
    const link = `parvel://auth?token=${encodeURIComponent(other)}`;
    desktop = await launch(link);
    await present(".dialog .dialog-message");
    assert.match(await desktop.evaluate(() => document.querySelector(".dialog-message").textContent), /al ingelogd/);
    await desktop.click(".dialog-decline");
    await present(".onboarding-card");
    assert.equal(await signedInAs(), "link@example.nl", "declined: nothing changed");
    await desktop.close();

    desktop = await launch(link);
    await present(".dialog .dialog-accept");
    await desktop.click(".dialog-accept");
    await desktop.waitFor(() => document.querySelector(".onboarding-card strong")?.textContent === "ander@example.nl", {
      timeout: 15_000,
    });
  });
});

// A link the system opens while the app runs starts a second process; on the session bus it hands
// the link to the running window and ends, and the running window takes it.
describe("a second start hands its link to the running window", { skip: !hasDisplay && "no display" }, () => {
  let profile;
  let bus;
  let desktop;

  before(async () => {
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-second-start-"));
    bus = await privateSessionBus();
  });
  after(async () => {
    await desktop?.close();
    bus?.stop();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  test("the running window signs in with the second start's token", async () => {
    const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    const common = ["--profile", profile, "--backend", backend.address];
    desktop = await launchDesktop("parvel", ["--automation", ...common], { env });
    await desktop.waitFor(() => !!document.querySelector(".signin-card"), { timeout: 15_000 });

    const token = await registered("tweede@example.nl", "Tweede Start");
    const second = await runToEnd(path.join(buildDir, "parvel"), [...common, `parvel://auth?token=${encodeURIComponent(token)}`], env);
    assert.equal(second.code, 0, `the second start ends cleanly:\n${second.stderr}`);

    await desktop.waitFor(() => document.querySelector(".onboarding-card strong")?.textContent === "tweede@example.nl", {
      timeout: 15_000,
    });
    assert.equal(desktop.child.exitCode, null, "the first window still runs");
  });
});

// A session bus of the test's own, so the two starts find each other and nothing else does.
async function privateSessionBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const [line] = await once(createInterface({ input: daemon.stdout }), "line");
  return { address: line.trim(), stop: () => daemon.kill("SIGTERM") };
}

async function runToEnd(executable, args, env) {
  const child = spawn(executable, args, { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
  const [code] = await once(child, "exit");
  clearTimeout(timer);
  return { code, stderr };
}
