// The look before the first paint and after: theme (also following the system live), density,
// accent colour and language, from the settings stored in the profile.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, startServer } from "../harness.mjs";

const DARK_BG = "rgb(11, 12, 16)";
const LIGHT_BG = "rgb(250, 251, 252)";

let browser;
const cleanups = [];
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  await browser?.close();
});

// A profile folder holding a settings entry, as the app writes it: {state, version} in the
// local key-value store.
function profileWith(state) {
  const dir = mkdtempSync(path.join(tmpdir(), "parvel-appearance-"));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  if (state) {
    const entry = JSON.stringify({ state, version: 17 }).replaceAll("'", "''");
    execFileSync("sqlite3", [
      path.join(dir, "local-storage.sqlite3"),
      "CREATE TABLE IF NOT EXISTS entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);" +
        `INSERT INTO entries VALUES('parvel-settings', CAST('${entry}' AS BLOB));`,
    ]);
  }
  return dir;
}

async function serveProfile(dir) {
  const server = await startServer("parvel", ["serve", "--port", "0", "--profile", dir]);
  cleanups.push(() => server.stop());
  return server;
}

// `live`: false keeps the page from reaching the engine, so what shows is the page as served.
async function open(server, { colorScheme, live = true }) {
  const context = await browser.newContext({ colorScheme });
  cleanups.push(() => context.close());
  await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  if (!live) await context.routeWebSocket(/\/ws$/, () => {});
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return { page, errors };
}

const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const rootState = (page) =>
  page.evaluate(() => {
    const html = document.documentElement;
    return {
      theme: html.dataset.theme,
      lang: html.lang,
      accent: getComputedStyle(html).getPropertyValue("--accent").trim(),
      fontSize: getComputedStyle(document.body).fontSize,
    };
  });

test("theme \"system\" follows the system's colour scheme live", async () => {
  const server = await serveProfile(profileWith(null));
  const { page, errors } = await open(server, { colorScheme: "light" });
  await page.goto(server.address);
  await page.waitForSelector("#root section[data-region]");
  assert.equal(await background(page), LIGHT_BG);
  assert.equal(await page.getAttribute("html", "data-theme-choice"), "system");

  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction((bg) => getComputedStyle(document.body).backgroundColor === bg, DARK_BG);
  assert.equal((await rootState(page)).theme, "dark");

  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForFunction((bg) => getComputedStyle(document.body).backgroundColor === bg, LIGHT_BG);
  assert.equal((await rootState(page)).theme, "light");
  assert.deepEqual(errors, []);
});

test("a stored dark theme paints dark from the first frame, whatever the system prefers", async () => {
  const server = await serveProfile(
    profileWith({ appearance: { theme: "dark", density: "compact", accentColor: " #8B5CF6 " } }),
  );
  const { page, errors } = await open(server, { colorScheme: "light", live: false });
  const atDomReady = page.waitForEvent("domcontentloaded").then(() => background(page));
  await page.goto(server.address, { waitUntil: "commit" });
  assert.equal(await atDomReady, DARK_BG);
  // No patch has reached this page: the served page alone carries the look.
  assert.equal(await page.locator("#root section").count(), 0);
  assert.deepEqual(await rootState(page), { theme: "dark", lang: "nl", accent: "#8B5CF6", fontSize: "12.5px" });
  assert.deepEqual(errors, []);
});

test("a stored language of \"en\" loads the next page in English", async () => {
  const dir = profileWith({ appearance: { theme: "light" }, locale: "en" });
  const server = await serveProfile(dir);
  for (const live of [false, true]) {
    const { page } = await open(server, { colorScheme: "dark", live });
    await page.goto(server.address);
    if (live) await page.waitForSelector("#root section[data-region]");
    const state = await rootState(page);
    assert.equal(state.lang, "en", live ? "after the engine's patch" : "as served");
    assert.equal(state.theme, "light");
    assert.equal(await background(page), LIGHT_BG);
    // The accent of an entry without one is the default teal, and the density comfortable.
    assert.equal(state.accent, "#14b8a6");
    assert.equal(state.fontSize, "13.5px");
  }
});

test("a broken settings entry still serves a working page with the defaults", async () => {
  const dir = profileWith({ appearance: { theme: "sepia", accentColor: "red", density: 4 } });
  const server = await serveProfile(dir);
  const { page, errors } = await open(server, { colorScheme: "dark" });
  await page.goto(server.address);
  await page.waitForSelector("#root section[data-region]");
  assert.deepEqual(await rootState(page), { theme: "dark", lang: "nl", accent: "#14b8a6", fontSize: "13.5px" });
  assert.equal(await page.getAttribute("html", "data-theme-choice"), "system");
  assert.deepEqual(errors, []);
});
