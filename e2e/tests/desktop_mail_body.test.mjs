// Mail bodies through the real pipeline into sandboxed frames of the desktop window: an inline
// cid image loads from the host's object address, tracker addresses are never requested, and a
// link inside a mail goes to the default handler while the application stays put.
// Skipped only when there is no display.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fakeUrlHandler, hasDisplay, launchDesktop } from "../desktop_driver.mjs";
import { startImageRecorder } from "../harness.mjs";

const skip = !hasDisplay && "no display";
let trackerServer;
let handler;
let desktop;
const seen = [];

// Trackers here are known by a path fragment with an identifier in the query: the recorder is
// reached by its loopback address, whose host tells nothing.
function bodies(port) {
  const t = `http://127.0.0.1:${port}`;
  const trackers = `
    <style>@import "${t}/track/import.css?u=a1b2c3d4e5"; p { background: url(${t}/track/bg.png?u=a1b2c3d4e5) }</style>
    <link rel="stylesheet" href="${t}/track/style.css?u=a1b2c3d4e5">
    <p>Nieuwsbrief</p>
    <img src="http://pixel.localhost:${port}/p.gif" width="600">
    <img src="${t}/track/img.gif?u=a1b2c3d4e5">
    <img src="${t}/ok.png" alt="ok" srcset="${t}/track/2x.png?u=a1b2c3d4e5 2x">
    <img src="${t}/small.gif" width="1" height="1">
    <table background="${t}/track/table.png?u=a1b2c3d4e5"><tr><td style="background-image:url('${t}/wf/open?upn=a1b2c3d4e5')">cel</td></tr></table>`;
  const links = `
    <p><a id="out" href="${t}/outside" target="_top">outside-link</a></p>
    <p><a id="js" href="javascript:parent.__hit='link'">javascript-link</a></p>
    <p><a id="mail" href="mailto:jan@example.com">mail-link</a></p>
    <p><a id="blank" href="${t}/blank" target="_blank">blank-link</a></p>`;
  return [
    {
      id: "cid",
      html: '<p>Logo:</p><img id="logo" src="cid:logo@x">',
      blockTrackers: true,
      viewport: "reading",
      attachments: [{ id: "a1", filename: "logo.png", mimeType: "image/png", sizeBytes: 70, contentId: "<logo@x>" }],
    },
    { id: "trackers", html: trackers, blockTrackers: true, viewport: "thread" },
    { id: "links", html: links, blockTrackers: true, viewport: "thread" },
    { id: "long", html: "<p>Regel</p>".repeat(400), blockTrackers: true, viewport: "thread" },
    // Sizes itself to its frame: the frame must still settle at the content's height.
    {
      id: "selfsized",
      html: `<style>html, body {height:100% !important} p{margin:0}</style>${"<p>Regel</p>".repeat(40)}`,
      blockTrackers: true,
      viewport: "thread",
    },
  ];
}

before(async () => {
  if (skip) return;
  trackerServer = await startImageRecorder(seen);
  const dir = mkdtempSync(path.join(os.tmpdir(), "parvel-desktop-mailbody-"));
  const file = path.join(dir, "bodies.json");
  writeFileSync(file, JSON.stringify(bodies(trackerServer.address().port)));
  handler = fakeUrlHandler();
  desktop = await launchDesktop("parvel-e2e-mailbody", [file, "--desktop"], { env: handler.env });
  // Frames load lazily: bring each into view until its document is complete.
  for (const id of ["cid", "trackers", "links", "long", "selfsized"]) {
    await desktop.waitFor(
      (i) => {
        const frame = document.getElementById(`mail-body-${i}`);
        frame?.scrollIntoView({ block: "center" });
        return frame?.contentDocument?.readyState === "complete";
      },
      { args: [id] },
    );
  }
});
after(async () => {
  await desktop?.close();
  handler?.remove();
  trackerServer?.close();
});

test("a cid image loads from the host's object address inside the sandboxed frame", { skip }, async () => {
  const src = await desktop.evaluate(() =>
    document.getElementById("mail-body-cid").contentDocument.querySelector("img").getAttribute("src"),
  );
  assert.match(src, /^\/object\/[0-9a-f]{32}$/);
  const width = await desktop.waitFor(() => {
    const img = document.getElementById("mail-body-cid").contentDocument.querySelector("img");
    img.scrollIntoView({ block: "center" });
    return img.complete && img.naturalWidth;
  });
  assert.equal(width, 2);
  // The same bytes from the application's own address; a guessed object address finds nothing.
  const fetched = await desktop.evaluate(async (s) => {
    const ok = await fetch(s);
    const bytes = new Uint8Array(await ok.arrayBuffer());
    const guessed = await fetch("/object/00000000000000000000000000000000").then(
      (r) => r.status,
      () => "refused",
    );
    return { status: ok.status, signature: String.fromCharCode(...bytes.slice(1, 4)), nosniff: ok.headers.get("x-content-type-options"), type: ok.headers.get("content-type"), guessed };
  }, src);
  assert.deepEqual(fetched.status, 200);
  assert.equal(fetched.signature, "PNG");
  assert.equal(fetched.nosniff, "nosniff");
  assert.equal(fetched.type, "image/png");
  assert.notEqual(fetched.guessed, 200);
});

test("no request reaches a tracker address; the ordinary image loads", { skip }, async () => {
  await desktop.waitFor(() => {
    const img = document.getElementById("mail-body-trackers").contentDocument.querySelector('img[alt="ok"]');
    return img?.complete && img.naturalWidth > 0;
  });
  await sleep(300);
  assert.deepEqual(seen.filter((s) => !s.endsWith("/ok.png")), []);
  assert.ok(seen.some((s) => s.endsWith("/ok.png")), "the ordinary image was requested");
});

// WebKit runs no event listener on a document whose frame may not run scripts, not even the
// application page's own, so here the host takes the mail's link navigations.
test("a link in a mail goes to the default handler; javascript links do nothing", { skip }, async () => {
  handler.clear();
  const start = await desktop.evaluate("location.href");
  await desktop.click("#js", { frame: "#mail-body-links" });
  await desktop.click("#out", { frame: "#mail-body-links" });
  await desktop.click("#mail", { frame: "#mail-body-links" });
  const port = trackerServer.address().port;
  assert.deepEqual(await handler.waitForOpened(2), [`http://127.0.0.1:${port}/outside`, "mailto:jan@example.com"]);
  assert.equal(await desktop.evaluate("window.__hit"), null);
  assert.equal(await desktop.evaluate("location.href"), start);
  assert.ok(!seen.some((s) => s.includes("/outside")), seen.join(" "));
});

test("a link in a mail that asks for a new window goes to the default handler", { skip }, async () => {
  handler.clear();
  const start = await desktop.evaluate("location.href");
  const port = trackerServer.address().port;
  await desktop.click("#blank", { frame: "#mail-body-links" });
  assert.deepEqual(await handler.waitForOpened(1), [`http://127.0.0.1:${port}/blank`]);
  await desktop.click("#blank", { frame: "#mail-body-links", button: 2 });
  assert.deepEqual(await handler.waitForOpened(2), [`http://127.0.0.1:${port}/blank`, `http://127.0.0.1:${port}/blank`]);
  assert.equal(await desktop.evaluate("location.href"), start);
  assert.ok(!seen.some((s) => s.includes("/blank")), seen.join(" "));
});

test("frames grow with their content in this window too", { skip }, async () => {
  const heights = await desktop.evaluate(() => {
    const h = (id) => document.getElementById(`mail-body-${id}`).getBoundingClientRect().height;
    return { long: h("long"), cid: h("cid") };
  });
  assert.ok(heights.long > 2000, `thread frame grew to ${heights.long}`);
  assert.ok(heights.cid >= 120 && heights.cid < 400, `short body: ${heights.cid}`);
});

test("a mail that sizes itself to its frame gets a frame that settles", { skip }, async () => {
  // Settled: the same height across several animation frames.
  const settled = await desktop.waitFor(() =>
    new Promise((resolve) => {
      const frame = document.getElementById("mail-body-selfsized");
      const before = frame.style.height;
      let left = 5;
      const step = () => {
        if (frame.style.height !== before) return resolve(null);
        if (--left === 0) return resolve({ height: parseFloat(before), changes: Number(frame.dataset.heightChanges ?? 0) });
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }),
  );
  assert.ok(settled.height > 40 * 15 && settled.height < 40 * 60, JSON.stringify(settled));
  assert.ok(settled.changes <= 4, JSON.stringify(settled));
});

// The frame's document runs no listener here, so the frame hands the keyboard back to the page:
// shortcuts work, a selection in the mail still holds back the keys that respect it, and copying
// takes the mail's selection.
test("keys pressed inside a mail reach the shortcut matcher", { skip }, async () => {
  const keys = () => desktop.evaluate(() => Number(document.querySelector("#keys").textContent));
  const guarded = () => desktop.evaluate(() => Number(document.querySelector("#guarded").textContent));
  const before = await keys();
  await desktop.click("p", { frame: "#mail-body-long" });
  await desktop.key("j");
  await desktop.waitFor((n) => Number(document.querySelector("#keys").textContent) === n, { args: [before + 1] });

  const guardedBefore = await guarded();
  await desktop.click("p", { frame: "#mail-body-long", repeat: 3 });
  await desktop.waitFor(() => document.getElementById("mail-body-long").contentWindow.getSelection().toString() !== "");
  await desktop.key("s");
  await desktop.key("j");
  await desktop.waitFor((n) => Number(document.querySelector("#keys").textContent) === n, { args: [before + 2] });
  assert.equal(await guarded(), guardedBefore, "a key that respects a selection was held back");

  // A click in the page ends the mail's selection: the same key goes through again.
  await desktop.click("#guarded");
  await desktop.key("s");
  await desktop.waitFor((n) => Number(document.querySelector("#guarded").textContent) === n, { args: [guardedBefore + 1] });
});
