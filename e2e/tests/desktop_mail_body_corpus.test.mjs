// The public hostile-HTML corpora through the real pipeline into the desktop window's mail frames
// (WebKitGTK), tracker blocking on: no script runs, the window stays on the app, nothing is
// handed to the system's URL handler unasked, the frames ask the app's origin for nothing but
// object addresses, and the documents WebKit built hold nothing active and no tracker address.
// Skipped only when there is no display.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fakeUrlHandler, hasDisplay, launchDesktop } from "../desktop_driver.mjs";
import { hostileCases, inspectMailFrames, pressEverything } from "../hostile_corpus.mjs";

const skip = !hasDisplay && "no display";
const BATCH = 150;
const REQUEST = "@request ";

// The app's own requests (page, script, style, fonts, icons) in a window without mail.
async function appRequests(dir, handler) {
  const file = path.join(dir, "none.json");
  writeFileSync(file, "[]");
  const desktop = await launchDesktop("parvel-e2e-mailbody", [file, "--desktop"], { env: handler.env });
  await desktop.evaluate(() => document.fonts.ready.then(() => true));
  const paths = requestsOf(desktop);
  await desktop.close();
  return new Set(paths);
}

function requestsOf(desktop) {
  return desktop.stderr.filter((l) => l.startsWith(REQUEST)).map((l) => l.slice(REQUEST.length));
}

async function runBatch(cases, dir, index, handler, appPaths) {
  const file = path.join(dir, `batch-${index}.json`);
  writeFileSync(file, JSON.stringify(cases.map((c) => ({ id: c.id, html: c.html, blockTrackers: true, viewport: "reading" }))));
  const desktop = await launchDesktop("parvel-e2e-mailbody", [file, "--desktop"], { env: handler.env });
  const bad = [];
  try {
    await desktop.evaluate(() => {
      window.__hits = [];
      window.__hit = (mark) => window.__hits.push(mark);
      window.alert = window.confirm = window.prompt = window.print = (m) => window.__hits.push(`dialog ${m}`);
      for (const f of document.querySelectorAll("iframe[data-mail-body]")) f.loading = "eager";
      return true;
    });
    const start = await desktop.evaluate(() => location.href);
    // Frames load lazily here whatever their attribute says: bring each into view until its
    // own document (not the initial blank one) is complete.
    await desktop.waitFor(
      (n) => {
        const frames = [...document.querySelectorAll("iframe[data-mail-body]")];
        const loaded = (f) => f.contentDocument?.URL === "about:srcdoc" && f.contentDocument.readyState === "complete";
        const next = frames.find((f) => !loaded(f));
        next?.scrollIntoView({ block: "center" });
        return frames.length === n && !next;
      },
      { args: [cases.length], timeout: 120_000 },
    );
    for (const p of await desktop.evaluate(inspectMailFrames)) bad.push(`${p.id}: ${p.problem}`);
    await desktop.evaluate(pressEverything);
    await desktop.evaluate(() =>
      Promise.all(
        [...document.querySelectorAll("iframe[data-mail-body]")].map(
          () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
        ),
      ).then(() => true),
    );
    for (const p of await desktop.evaluate(inspectMailFrames)) bad.push(`${p.id} after presses: ${p.problem}`);
    for (const hit of await desktop.evaluate(() => window.__hits)) bad.push(`script ran: ${hit}`);
    const now = await desktop.evaluate(() => location.href);
    if (now !== start) bad.push(`window navigated to ${now}`);
    for (const p of requestsOf(desktop))
      if (!appPaths.has(p) && !/^\/object\/[0-9a-f]{32}$/.test(p)) bad.push(`app origin asked for ${p}`);
    // Pressed links to http(s) go out through the handler; nothing else may.
    for (const opened of handler.opened())
      if (!/^(https?|mailto|tel):/i.test(opened)) bad.push(`handed to the system: ${opened}`);
  } finally {
    await desktop.close();
  }
  return bad;
}

test("every public hostile vector stays inert in the desktop window's mail frames", { skip, timeout: 900_000 }, async () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), "parvel-desktop-corpus-"));
  const handler = fakeUrlHandler();
  try {
    const appPaths = await appRequests(dir, handler);
    const cases = hostileCases();
    const bad = [];
    for (let i = 0; i < cases.length; i += BATCH)
      bad.push(...(await runBatch(cases.slice(i, i + BATCH), dir, i / BATCH, handler, appPaths)));
    assert.deepEqual(bad, []);
  } finally {
    handler.remove();
  }
});
