// The composers against serve mode and the stand-in backend, as a user works with them: a new
// mail with an attachment as the stand-in received it, undo inside the delay bringing the mail
// back as a draft, closing with text, fast typing while mail arrives and the list redraws, a
// reply with the reply-all warning, and a draft that outlives a killed app. Every wait is for
// something the page shows (a save state, a toast, a tile), never for a fixed time.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { backendClient, freePort, launchBrowser, openPage, startServer, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "e2e-control-token-composer-0123456789";
const SHOTS = process.env.PARVEL_SCREENSHOTS;
const USER = { email: "mila@example.nl", password: "lang-genoeg-1", mailbox: "mila@gmail.com" };
const SENDER = { email: "bas@klant.nl", name: "Bas Klant" };

let backend;
let app;
let appPort;
let browser;
let profile;
let connectionId;

const control = (...args) => backendClient(backend.address, CONTROL_TOKEN).control(...args);
const api = (...args) => backendClient(backend.address, CONTROL_TOKEN).api(...args);

async function startApp() {
  app = await startServer("parvel", ["serve", "--port", String(appPort), "--profile", profile, "--backend", backend.address]);
}

async function shot(page, name) {
  if (!SHOTS) return;
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  for (const theme of ["dark", "light"]) {
    await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
    await page.screenshot({ path: path.join(SHOTS, `composer-${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.removeAttribute("data-theme"));
}

async function signedInPage() {
  const { page } = await openPage(browser, app.address);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForSelector(".signin-card, .app-shell");
  if (await page.locator(".signin-card").count()) {
    await page.fill('[data-bind="signin.email"]', USER.email);
    await page.fill('[data-bind="signin.password"]', USER.password);
    await page.click(".signin-submit");
  }
  await page.waitForSelector(".app-shell .thread-list .thread-row");
  return page;
}

async function openNewMail(page) {
  await page.locator(".thread-list").click({ position: { x: 5, y: 5 } }).catch(() => {});
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("c");
  // The window gives the body the focus once it is drawn: typing starts after that.
  await page.waitForFunction(() => document.activeElement?.matches("#composer .composer-body"));
}

const toast = (page, text) =>
  page.waitForFunction((wanted) => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent.startsWith(wanted)), text);

const saved = (page) => page.waitForSelector('#composer [data-save-state="saved"], #inline-composer [data-save-state="saved"]');

async function sentWith(subject) {
  for (let i = 0; i < 400; i++) {
    const found = (await control("GET", "/sent")).find((s) => s.body.subject === subject);
    if (found) return found;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`"${subject}" kwam niet aan`);
}

before(async () => {
  appPort = await freePort();
  backend = await startServer(
    "parvel-backend",
    ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${appPort}`,
     "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
    /luistert op (http:\/\/\S+)/,
  );
  ({ connectionId } = await userWithMailbox(api, USER.email, USER.password, USER.mailbox));
  for (let i = 0; i < 6; i++)
    await control("POST", "/deliver", { connectionId, from: SENDER, subject: `Planning ${i}`, bodyText: `Tekst ${i}`, bodyHtml: `<p>Tekst ${i}</p>` });
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-composer-"));
  await startApp();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  await backend?.stop();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

describe("the composer window", () => {
  test("a new mail with an attachment reaches the backend as written", async () => {
    const page = await signedInPage();
    await openNewMail(page);
    await shot(page, "empty");
    await page.click("#composer .composer-send");
    await toast(page, "Voeg een ontvanger toe");
    await shot(page, "no-recipient");
    await page.fill('#composer [data-bind="compose.to"]', "Ann@Voorbeeld.nl; tim@voorbeeld.nl");
    await page.fill('#composer [data-bind="compose.subject"]', "Offerte week 12");
    await page.fill("#composer .composer-body", "Hoi Ann,\n\nZie de bijlage.");
    await page.setInputFiles("#composer-files", { name: "offerte.txt", mimeType: "text/plain", buffer: Buffer.from("prijs: 100") });
    await page.waitForSelector("#composer .composer-attachment-name >> text=offerte.txt");
    await saved(page);
    await shot(page, "filled");
    await page.keyboard.press("Control+Enter");
    await toast(page, "Mail wordt verzonden over 5s");
    assert.equal(await page.locator("#composer").count(), 0, "the window closes at once");
    const sent = await sentWith("Offerte week 12");
    assert.deepEqual(sent.body.to.map((p) => p.email), ["ann@voorbeeld.nl", "tim@voorbeeld.nl"]);
    assert.match(sent.body.bodyText, /^Hoi Ann,\n\nZie de bijlage\./);
    const files = sent.body.attachments ?? sent.body.serializedAttachments ?? [];
    assert.ok(JSON.stringify(sent.body).includes(Buffer.from("prijs: 100").toString("base64")), "the file's content travelled");
    assert.ok(JSON.stringify(files).includes("offerte.txt") || JSON.stringify(sent.body).includes("offerte.txt"));
    await page.close();
  });

  test("undo inside the delay brings the mail back as a draft in the window", async () => {
    const page = await signedInPage();
    await openNewMail(page);
    await page.fill('#composer [data-bind="compose.to"]', "ann@voorbeeld.nl");
    await page.fill('#composer [data-bind="compose.subject"]', "Toch niet");
    await page.fill("#composer .composer-body", "Bedenktijd");
    await page.click("#composer .composer-send");
    await toast(page, "Mail wordt verzonden over");
    await page.click(".toast-action");
    await page.waitForSelector("#composer .composer-body");
    assert.equal(await page.inputValue("#composer .composer-body"), "Bedenktijd");
    assert.equal(await page.inputValue('#composer [data-bind="compose.subject"]'), "Toch niet");
    await toast(page, "Verzending geannuleerd");
    await page.keyboard.press("Escape");
    await toast(page, "Opgeslagen in Concepten");
    assert.equal((await control("GET", "/sent")).some((s) => s.body.subject === "Toch niet"), false);
    await page.close();
  });

  test("closing with text keeps a draft in Concepten that opens again", async () => {
    const page = await signedInPage();
    await openNewMail(page);
    await page.fill('#composer [data-bind="compose.subject"]', "Alleen een onderwerp");
    await page.keyboard.press("Escape");
    await toast(page, "Opgeslagen in Concepten");
    await page.click('.nav-item[data-arg="drafts"]');
    const row = page.locator(".thread-row", { hasText: "Alleen een onderwerp" });
    await row.first().click();
    await page.waitForSelector(".dock-edit-draft");
    await shot(page, "draft-dock");
    await page.click(".dock-edit-draft");
    await page.waitForSelector("#composer");
    assert.equal(await page.inputValue('#composer [data-bind="compose.subject"]'), "Alleen een onderwerp");
    await page.close();
  });

  test("2,000 characters typed at full speed arrive exactly while mail arrives", async () => {
    const page = await signedInPage();
    await openNewMail(page);
    await page.fill('#composer [data-bind="compose.to"]', "snel@voorbeeld.nl");
    await page.fill('#composer [data-bind="compose.subject"]', "Snel getypt");
    await page.focus("#composer .composer-body");
    const words = "snel typen terwijl er mail binnenkomt ";
    let text = "";
    while (text.length < 2000) text += words;
    text = text.slice(0, 2000);
    const arriving = (async () => {
      for (let i = 0; i < 8; i++) await control("POST", "/deliver", { connectionId, from: SENDER, subject: `Tussendoor ${i}`, bodyText: "x" });
    })();
    await page.keyboard.type(text);
    await arriving;
    await page.waitForSelector(".thread-row >> text=Tussendoor 7");
    assert.equal(await page.inputValue("#composer .composer-body"), text);
    await saved(page);
    await page.keyboard.press("Control+Enter");
    const sent = await sentWith("Snel getypt");
    assert.ok(sent.body.bodyText.startsWith(text), "the engine holds exactly what was typed");
    await page.close();
  });
});

describe("the reply dock", () => {
  test("a reply with many Cc asks first, and Inklappen keeps the text", async () => {
    const page = await signedInPage();
    await page.locator(".thread-row", { hasText: "Planning 1" }).first().click();
    await page.waitForSelector(".dock-write");
    await shot(page, "dock-closed");
    await page.click(".dock-write");
    await page.waitForSelector("#inline-composer .composer-body");
    await page.fill('#inline-composer [data-bind="inline.extraCc"]', "a@x.nl, b@x.nl; c@x.nl d@x.nl");
    await page.fill("#inline-composer .composer-body", "Prima, tot dan.");
    await saved(page);
    await shot(page, "dock-open");
    await page.click("#inline-composer .composer-send");
    await page.waitForSelector("text=Je verstuurt naar 5 ontvangers (1 aan + 4 cc).");
    await shot(page, "reply-all-warning");
    await page.getByRole("button", { name: "Annuleren" }).click();
    assert.equal(await page.inputValue("#inline-composer .composer-body"), "Prima, tot dan.");
    await page.click("#inline-composer .inline-collapse");
    await toast(page, "Opgeslagen in Concepten");
    await page.waitForSelector(".dock-closed .dock-edit-draft");
    await page.click(".dock-closed .dock-edit-draft");
    await page.waitForSelector("#inline-composer .composer-body");
    assert.equal(await page.inputValue("#inline-composer .composer-body"), "Prima, tot dan.");
    await page.fill('#inline-composer [data-bind="inline.extraCc"]', "");
    await page.click("#inline-composer .composer-send");
    const sent = await sentWith("Re: Planning 1");
    assert.deepEqual(sent.body.to.map((p) => p.email), [SENDER.email]);
    assert.ok(sent.body.bodyText.startsWith("Prima, tot dan."));
    await page.close();
  });
});

describe("a restart", () => {
  test("keeps the draft that was being written when the app was killed", async () => {
    const page = await signedInPage();
    await openNewMail(page);
    await page.fill('#composer [data-bind="compose.subject"]', "Na de crash");
    await page.focus("#composer .composer-body");
    await page.keyboard.type("Deze tekst overleeft het.");
    await saved(page);
    await shot(page, "autosaved");
    app.process.kill("SIGKILL");
    await new Promise((resolve) => app.process.once("exit", resolve));
    await page.close().catch(() => {});
    await startApp();
    const again = await signedInPage();
    await again.click('.nav-item[data-arg="drafts"]');
    await again.locator(".thread-row", { hasText: "Na de crash" }).first().click();
    await again.click(".dock-edit-draft");
    await again.waitForSelector("#composer .composer-body");
    assert.equal(await again.inputValue("#composer .composer-body"), "Deze tekst overleeft het.");
    await again.close();
  });
});
