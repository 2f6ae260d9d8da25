// With the language set to English, the sign-in and onboarding screens show no Dutch text: every
// text they draw that has a key in the locale tables comes from the English column.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// The Dutch texts of the tables that differ from their English text, read from the tables' source.
function dutchTexts() {
  const source = fs.readFileSync(path.join(here, "../../frame/locale/locale_rows.hpp"), "utf8");
  const row = /\{"([^"]+)",\s*"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)"\}/g;
  const out = [];
  for (const [, , nl, en] of source.matchAll(row)) if (nl !== en && nl.length >= 4) out.push(nl);
  return out;
}

let backend;
let app;
let browser;
let profile;

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-english-"));
  const entry = JSON.stringify({ state: { locale: "en" }, version: 17 });
  execFileSync("sqlite3", [
    path.join(profile, "local-storage.sqlite3"),
    "CREATE TABLE IF NOT EXISTS entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);" +
      `INSERT INTO entries VALUES('parvel-settings', CAST('${entry}' AS BLOB));`,
  ]);
  backend = await startServer("parvel-backend", ["--port", "0", "--db", ":memory:", "--empty"], /luistert op (http:\/\/\S+)/);
  app = await startServer("parvel", ["serve", "--port", "0", "--profile", profile, "--backend", backend.address]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

async function dutchOnScreen(page) {
  const shown = await page.evaluate(() => {
    const attributes = [...document.querySelectorAll("[placeholder], [aria-label], [title]")].flatMap((el) =>
      ["placeholder", "aria-label", "title"].map((a) => el.getAttribute(a) ?? ""),
    );
    return [document.body.innerText, ...attributes].join("\n");
  });
  return dutchTexts().filter((nl) => shown.includes(nl));
}

test("sign-in and onboarding in English show no Dutch text", async () => {
  assert.ok(dutchTexts().length > 300, "the tables were read");
  const { page, errors } = await openPage(browser, app.address);
  await page.waitForSelector(".signin-card");
  assert.equal(await page.textContent(".signin-title"), "Welcome back.");
  assert.deepEqual(await dutchOnScreen(page), [], "sign in");

  await page.click(".signin-toggle");
  await page.waitForSelector('.signin-card[data-mode="register"]');
  assert.deepEqual(await dutchOnScreen(page), [], "create an account");

  await page.fill('[data-bind="signin.name"]', "Eva Jansen");
  await page.fill('[data-bind="signin.email"]', "eva@example.nl");
  await page.fill('[data-bind="signin.password"]', "lang-genoeg-1");
  await page.click(".signin-submit");
  await page.waitForSelector(".signin-success");
  assert.equal(await page.textContent(".signin-success-title"), "Welcome, Eva Jansen");
  assert.deepEqual(await dutchOnScreen(page), [], "greeting");

  await page.waitForSelector('.onboarding-provider[data-provider="gmail"]');
  await page.waitForFunction(() => !document.querySelector(".onboarding-provider[aria-busy=true]"));
  assert.equal(await page.textContent(".onboarding-logout"), "Log out");
  assert.deepEqual(await dutchOnScreen(page), [], "onboarding");
  assert.deepEqual(errors, []);
});
