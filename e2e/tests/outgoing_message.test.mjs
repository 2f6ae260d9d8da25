// Outgoing mail as a recipient's mail program shows it: the message is built by
// `parvel text outgoing-message` (the client's own builder) for every signature layout, a reply
// with light markup and a forward with its quoted history, and each body is rendered in
// Chromium. Screenshots land in build/screenshots/.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { buildDir, launchBrowser } from "../harness.mjs";

const LOGO =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAIAAAD8GO2jAAAAKklEQVR4nGPgL8ujKWIYtWDUglELRi0YtWDUglELRi0YtWDUglELhooFAKlczC5KyRBwAAAAAElFTkSuQmCC";
const shots = path.join(buildDir, "screenshots");
let browser;

function build(input) {
  const run = spawnSync(path.join(buildDir, "parvel"), ["text", "outgoing-message"], {
    input: JSON.stringify(input),
    encoding: "utf8",
  });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

function signature(layout, extra = {}) {
  return {
    id: "sig-1",
    name: "Werk",
    body: "Met vriendelijke groet,\nJij\nBureau Jansen\nT +31 20 123 45 67",
    logo: LOGO,
    layout,
    accent: "#0f766e",
    fontFamily: "georgia",
    ...extra,
  };
}

// Renders the body the way a mail program does (no scripts of ours), and waits for the images.
async function render(html, name, colorScheme = "light") {
  const page = await browser.newPage({ viewport: { width: 900, height: 700 }, colorScheme });
  await page.setContent(`<!doctype html><meta charset="utf-8"><body>${html}</body>`);
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: path.join(shots, `outgoing-${name}.png`), fullPage: true });
  return page;
}

async function boxes(page, text) {
  return page.evaluate((wanted) => {
    const img = document.querySelector("img").getBoundingClientRect();
    const cell = [...document.querySelectorAll("td")].find(
      (td) => td.textContent.includes(wanted) && !td.querySelector("td"),
    );
    const t = cell.getBoundingClientRect();
    return { img: { x: img.x, y: img.y }, text: { x: t.x, y: t.y } };
  }, text);
}

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test("each logo layout puts the logo where the signature says", async () => {
  const expectations = {
    "logo-left": (b) => b.img.x < b.text.x,
    "logo-right": (b) => b.img.x > b.text.x,
    "logo-top": (b) => b.img.y < b.text.y,
    "logo-bottom": (b) => b.img.y > b.text.y,
  };
  for (const [layout, holds] of Object.entries(expectations)) {
    const out = build({
      text: "Hoi Bas,\n\nHierbij de offerte.",
      displayName: "Mila de Vries",
      subject: "Offerte",
      to: [{ email: "bas@klant.nl", name: "Bas" }],
      signature: signature(layout),
    });
    const page = await render(out.message.bodyHtml, layout);
    const b = await boxes(page, "Bureau Jansen");
    assert.ok(holds(b), `${layout}: ${JSON.stringify(b)}`);
    assert.match(await page.textContent("body"), /Met vriendelijke groet,\s*Mila de Vries/);
    await page.close();
  }
});

test("imported HTML is scaled to the chosen width and nothing in it runs", async () => {
  const imported =
    '<table width="600" style="width:600px"><tr><td style="font-size:15pt">Mila de Vries' +
    '<img src="x" onerror="window.ran=1"><script>window.ran=1</script>' +
    '<a href="javascript:window.ran=1">klik</a></td></tr></table>';
  const out = build({
    text: "Zie bijlage.",
    displayName: "Mila",
    signature: { id: "sig-2", name: "Geimporteerd", bodyHtml: imported, signatureMaxWidthPx: 400 },
    to: [{ email: "bas@klant.nl" }],
  });
  const page = await render(out.message.bodyHtml, "imported-400");
  const widths = await page.evaluate(() =>
    [...document.querySelectorAll("table[width='400']")].map((t) => t.getBoundingClientRect().width),
  );
  assert.ok(widths.length >= 1 && widths.every((w) => w === 400), JSON.stringify(widths));
  await page.click("text=klik").catch(() => {});
  assert.equal(await page.evaluate(() => window.ran), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll("script,[onerror]").length), 0);
  await page.close();
});

test("a reply keeps light markup and typed tags as text; a forward quotes its mail", async () => {
  const reply = build({
    text: "Dank je, **morgen** _om 10_ <b>prima</b>.\n- punt een\n- punt twee",
    displayName: "Mila",
    subject: "Re: Planning",
    inReplyToMailId: "gmail:c1:m1",
    to: [{ email: "bas@klant.nl" }],
    signature: signature("no-logo"),
  });
  let page = await render(reply.message.bodyHtml, "reply-markup", "dark");
  const text = await page.textContent("body");
  assert.match(text, /\*\*morgen\*\* _om 10_ <b>prima<\/b>\./);
  assert.equal(await page.evaluate(() => document.querySelectorAll("b").length), 0);
  await page.close();

  const forward = build({
    text: "Zie hieronder.",
    displayName: "Mila",
    subject: "Fwd: Offerte",
    to: [{ email: "eva@x.nl" }],
    signature: signature("logo-left"),
    forward: {
      id: "m1", accountId: "c1", threadId: "t1", from: { email: "bas@klant.nl", name: "Bas" },
      to: [], cc: [], bcc: [], subject: "Offerte <v2>", bodyHtml: "", bodyText: "Prijs: 1200 euro\nGroet, Bas",
      attachments: [], receivedAt: "2026-03-05T09:07:00Z", status: "read", labels: [],
    },
    attachments: [{ filename: "offerte.pdf", mimeType: "application/pdf", contentBase64: "JVBERi0xLjQK" }],
  });
  assert.equal(forward.sendOptions.serializedAttachments[0].filename, "offerte.pdf");
  page = await render(forward.message.bodyHtml, "forward");
  const quoted = await page.textContent(".parvel-forward-original");
  assert.match(quoted, /Prijs: 1200 euro\s+Groet, Bas/);
  assert.match(await page.textContent("body"), /Onderwerp: Offerte <v2>/);
  await page.close();
});

test("an empty attachment is refused with a message", () => {
  const out = build({
    text: "x",
    to: [{ email: "bas@klant.nl" }],
    attachments: [{ filename: "leeg.txt", contentBase64: "" }],
  });
  assert.equal(out.error, 'Bijlage "leeg.txt" is leeg (0 bytes) — voeg het bestand opnieuw toe of verwijder het');
});
