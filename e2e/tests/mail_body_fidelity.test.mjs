// Mail bodies look the way their senders made them: the body element's own look survives the
// pipeline, a mail that sizes itself to its frame gets a frame that stops changing, and tracker
// blocking keeps real images (ordinary paths, hosts that only contain a tracker word) while it
// still removes tracking pixels. Remote hosts are *.localhost names Chromium sends to loopback.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startImageRecorder, startServer } from "../harness.mjs";

let server;
let browser;
let recorder;
const seen = [];

const selfSized = "<style>html, body {height:100% !important} p{margin:0}</style>";

function bodies(port) {
  const at = (host) => `http://${host}:${port}`;
  return [
    {
      id: "look",
      html: `<html><body style="background-color:#fde68a;padding:30px" bgcolor="#123456" text="#1d4ed8"><p id="p">Hallo</p></body></html>`,
    },
    { id: "bgcolor", html: `<html><body bgcolor="#123456"><p>Hallo</p></body></html>` },
    // What mail programs write: on the dark theme its black must not become the text colour.
    { id: "classic", dark: true, html: `<html><body bgcolor="#FFFFFF" text="#000000"><p>Hallo</p></body></html>` },
    {
      id: "unresolved",
      html: `<p><a href="https://fb.example/p"><img src="cid:fb@x" alt="Volg ons op Facebook"></a></p>`,
    },
    { id: "short", html: `${selfSized}<p>Kort bericht</p>` },
    { id: "long", html: `${selfSized}${"<p>Regel van een lange nieuwsbrief</p>".repeat(80)}` },
    {
      id: "fills",
      html: `${selfSized}<table style="height:100%" width="100%"><tr><td style="height:100%;background:#eee">vult</td></tr></table>`,
    },
    {
      id: "images",
      html: `
        <p>Nieuwsbrief</p>
        <img alt="avatar" src="${at("127.0.0.1")}/u/avatar.png" width="48" height="48">
        <img alt="cdn" src="${at("127.0.0.1")}/e/cdn/photo.jpg?w=600" width="600">
        <img alt="hero" src="${at("www.moneytrack.localhost")}/im/hero.jpg" width="600">
        <img alt="open" src="${at("open.localhost")}/o.gif">
        <img alt="wf" src="${at("127.0.0.1")}/wf/open?upn=a1b2c3d4e5f6">
        <img alt="small" src="${at("127.0.0.1")}/px.gif" width="1" height="1">`,
    },
  ].map((b) => ({ blockTrackers: true, viewport: "thread", ...b }));
}

before(async () => {
  recorder = await startImageRecorder(seen);
  const dir = mkdtempSync(path.join(os.tmpdir(), "parvel-fidelity-"));
  const file = path.join(dir, "bodies.json");
  writeFileSync(file, JSON.stringify(bodies(recorder.address().port)));
  server = await startServer("parvel-e2e-mailbody", [file]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  recorder?.close();
});

async function openBodies() {
  const { page } = await openPage(browser, server.address);
  await page.setViewportSize({ width: 900, height: 900 });
  await page.waitForSelector("iframe[data-mail-body]");
  await page.evaluate(() => {
    for (const f of document.querySelectorAll("iframe[data-mail-body]")) f.loading = "eager";
  });
  await page.waitForFunction(() =>
    [...document.querySelectorAll("iframe[data-mail-body]")].every((f) => f.contentDocument?.readyState === "complete"),
  );
  return page;
}

// Waits until a frame's height has stayed the same across several animation frames (its
// observers have had their say), and returns it with the number of changes it took.
async function settledHeight(page, id) {
  const result = await page.waitForFunction(
    (i) =>
      new Promise((resolve) => {
        const frame = document.getElementById(`mail-body-${i}`);
        const before = frame.style.height;
        let left = 5;
        const step = () => {
          if (frame.style.height !== before) return resolve(null);
          if (--left === 0) return resolve({ height: parseFloat(before), changes: Number(frame.dataset.heightChanges ?? 0) });
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
    id,
  );
  return result.jsonValue();
}

test("the body element's own look stays on the body the frame shows", async () => {
  const page = await openBodies();
  // The cid image stays while resolution runs and goes once it found nothing.
  await page.waitForFunction(
    () => document.getElementById("mail-body-unresolved").contentDocument?.querySelector("a")?.textContent,
  );
  const look = await page.evaluate(() => {
    const style = (id) => {
      const doc = document.getElementById(`mail-body-${id}`).contentDocument;
      const s = getComputedStyle(doc.body);
      return { background: s.backgroundColor, padding: s.paddingTop, colour: s.color };
    };
    const frame = (id) => document.getElementById(`mail-body-${id}`).contentDocument;
    return {
      look: style("look"),
      bgcolor: style("bgcolor"),
      classic: style("classic"),
      parent: getComputedStyle(document.getElementById("mail-body-classic")).color,
      unresolved: frame("unresolved").querySelector("a").textContent,
    };
  });
  // The mail's style wins over its bgcolor. Its `text` colour is a presentational attribute that
  // the document's colour outranks, as in any browser.
  assert.deepEqual(look.look, { background: "rgb(253, 230, 138)", padding: "30px", colour: "rgb(17, 24, 39)" });
  assert.equal(look.bgcolor.background, "rgb(18, 52, 86)");
  // Dark: the surface shows through and the text keeps the inherited (light) colour.
  assert.equal(look.classic.background, "rgba(0, 0, 0, 0)");
  assert.notEqual(look.classic.colour, "rgb(0, 0, 0)");
  // An image that cannot be shown leaves its description, so its link stays visible.
  assert.equal(look.unresolved, "Volg ons op Facebook");
});

test("a mail that sizes itself to its frame gets a frame that stops changing", async () => {
  const page = await openBodies();
  const short = await settledHeight(page, "short");
  const long = await settledHeight(page, "long");
  const fills = await settledHeight(page, "fills");
  assert.ok(short.height >= 120 && short.height < 200, `short: ${JSON.stringify(short)}`);
  assert.ok(long.height > 80 * 20 && long.height < 80 * 60, `long: ${JSON.stringify(long)}`);
  assert.ok(fills.height < 400, `fills: ${JSON.stringify(fills)}`);
  for (const r of [short, long, fills]) assert.ok(r.changes <= 4, `changes: ${JSON.stringify(r)}`);
  // A window resize measures again and still settles.
  await page.setViewportSize({ width: 700, height: 800 });
  const again = await settledHeight(page, "long");
  assert.ok(again.height > long.height * 0.9 && again.changes <= 4, `after resize: ${JSON.stringify(again)}`);
});

test("blocking keeps real images and still removes tracking pixels", async () => {
  const page = await openBodies();
  await page.waitForFunction(() => {
    const doc = document.getElementById("mail-body-images").contentDocument;
    return [...doc.images].every((i) => i.complete);
  });
  const shown = await page.evaluate(() =>
    [...document.getElementById("mail-body-images").contentDocument.images].map((i) => i.alt),
  );
  assert.deepEqual(shown, ["avatar", "cdn", "hero"]);
  for (const p of ["/u/avatar.png", "/e/cdn/photo.jpg?w=600", "/im/hero.jpg"])
    assert.ok(seen.some((s) => s.endsWith(p)), `${p} was requested: ${seen.join(" ")}`);
  assert.ok(!seen.some((s) => /o\.gif|wf\/open|px\.gif/.test(s)), seen.join(" "));
});
