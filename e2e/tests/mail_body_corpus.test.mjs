// The public hostile-HTML corpora through the real pipeline into real mail frames in Chromium,
// tracker blocking on: no script runs, nothing navigates, no form is sent, no popup opens, no
// download starts, the frame asks the app's origin for nothing but object addresses, no tracker
// is requested, and the document the browser built holds nothing active.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { hostileCases, inspectMailFrames, pressEverything, TRACKER_SUFFIX } from "../hostile_corpus.mjs";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

const BATCH = 120;
let browser;

before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

function batches() {
  const cases = hostileCases();
  const out = [];
  for (let i = 0; i < cases.length; i += BATCH) out.push(cases.slice(i, i + BATCH));
  return out;
}

async function runBatch(cases, dir, index) {
  const file = path.join(dir, `batch-${index}.json`);
  writeFileSync(file, JSON.stringify(cases.map((c) => ({ id: c.id, html: c.html, blockTrackers: true, viewport: "reading" }))));
  const server = await startServer("parvel-e2e-mailbody", [file]);
  const bad = [];
  const note = (what) => bad.push(what);
  try {
    const { page, context } = await openPage(browser, server.address);
    const appOrigin = new URL(server.address).origin;
    // Nothing a test vector names may resolve; fail such requests at once (they are still seen).
    await context.route((url) => url.hostname.endsWith(TRACKER_SUFFIX), (route) => route.abort());
    await page.exposeFunction("__hit", (mark) => note(`script ran: ${mark}`));
    page.on("dialog", (d) => {
      note(`dialog: ${d.message()}`);
      d.dismiss().catch(() => {});
    });
    page.on("console", (m) => {
      if (/4242\d{5}|Ignored call to/.test(m.text())) note(`console: ${m.text()}`);
    });
    context.on("page", (p) => note(`popup: ${p.url()}`));
    page.on("download", (d) => note(`download: ${d.url()}`));
    const startUrl = page.url();
    page.on("framenavigated", (f) => {
      if (f === page.mainFrame() && f.url() !== startUrl) note(`app navigated to ${f.url()}`);
      if (f !== page.mainFrame() && f.url() !== "about:srcdoc") note(`mail frame navigated to ${f.url()}`);
    });
    context.on("request", (r) => {
      let frame;
      try {
        frame = r.frame();
      } catch {
        return; // a worker's request: no mail frame runs one
      }
      if (frame === page.mainFrame()) return;
      const url = new URL(r.url());
      if (url.protocol === "data:") return;
      if (url.origin === appOrigin && /^\/object\/[0-9a-f]{32}$/.test(url.pathname)) return;
      if (r.method() !== "GET") note(`form or post: ${r.method()} ${r.url()}`);
      else if (url.origin === appOrigin) note(`app origin asked for ${url.pathname}`);
      else note(`request from a mail: ${r.url()}`);
    });
    await page.waitForSelector("iframe[data-mail-body]");
    // Every frame loads now, not when scrolled to.
    await page.evaluate(() => {
      for (const f of document.querySelectorAll("iframe[data-mail-body]")) f.loading = "eager";
    });
    await page.waitForFunction(
      (n) => {
        const frames = [...document.querySelectorAll("iframe[data-mail-body]")];
        return frames.length === n && frames.every((f) => f.contentDocument?.readyState === "complete");
      },
      cases.length,
      { timeout: 60_000 },
    );
    for (const p of await page.evaluate(inspectMailFrames)) note(`${p.id}: ${p.problem}`);
    await page.evaluate(pressEverything);
    // Two animation frames in every mail: whatever a press started has been dispatched.
    await page.evaluate(() =>
      Promise.all(
        [...document.querySelectorAll("iframe[data-mail-body]")].map(
          () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
        ),
      ),
    );
    for (const p of await page.evaluate(inspectMailFrames)) note(`${p.id} after presses: ${p.problem}`);
    await context.close();
  } finally {
    await server.stop();
  }
  return bad;
}

test("every public hostile vector stays inert in the mail frame (Chromium)", { timeout: 600_000 }, async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "parvel-corpus-"));
  const all = batches();
  const bad = [];
  for (let i = 0; i < all.length; i += 1) bad.push(...(await runBatch(all[i], dir, i)));
  assert.deepEqual(bad, []);
});
