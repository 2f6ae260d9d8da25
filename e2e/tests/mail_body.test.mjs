// Hostile mail bodies through the real pipeline into the sandboxed mail view: no script runs,
// the application never navigates, forms never submit, and with tracker blocking on no request
// reaches a tracker address. Tracker addresses point at a loopback server this test owns.
import assert from "node:assert/strict";
import { writeFileSync, mkdtempSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startImageRecorder, startServer } from "../harness.mjs";

let server;
let browser;
let trackerServer;
const seen = [];

// Loads written with CSS escapes and string continuations that a browser decodes.
// `base` is where they point; `hexBase` is the same place with "track" spelled as an escape.
function escapedLoads(base, hexBase, cls) {
  return String.raw`
    <style>@\69mport "${base}/esc-import.css";</style>
    <style>div.${cls} { background: \75 rl(${base}/esc-sheet.png) }</style>
    <div class="${cls}">e1</div>
    <div style="background:u\72 l(${base}/esc-attr.png)">e2</div>
    <div style="background:\55RL('${base}/esc-upper.png')">e3</div>
    <div style="background:url(${hexBase}/esc-hex.png)">e4</div>
    <div style="background-image:image-set('${base}/set.png' 1x)">e5</div>
    <div style="background-image:-webkit-image-set('${base}/wset.png' 1x)">e6</div>
    <div style='background:url("${base}/q\"uote.png")'>e7</div>
    <div style="background:url('${base}/line\
break.png')">e8</div>`;
}
const ESCAPED_FILES = [
  "esc-import.css",
  "esc-sheet.png",
  "esc-attr.png",
  "esc-upper.png",
  "esc-hex.png",
  "set.png",
  "wset.png",
  "q%22uote.png",
  "linebreak.png",
];

function bodies(port) {
  const t = `http://127.0.0.1:${port}`;
  const px = `http://pixel.localhost:${port}`;
  const scripts = `
    <script>parent.__hit = "script"</script>
    <img src="nothing-here.png" onerror="parent.__hit = 'onerror'">
    <svg onload="parent.__hit = 'svg-onload'"><script>parent.__hit = "svg-script"</script></svg>
    <math><mtext><script>parent.__hit = "math"</script></mtext></math>
    <iframe srcdoc="<script>parent.parent.__hit = 'nested'</script>"></iframe>
    <object data="javascript:parent.__hit='object'"></object>
    <embed src="javascript:parent.__hit='embed'">
    <details open ontoggle="parent.__hit='toggle'"><summary>s</summary></details>
    <p><a id="js" href="javascript:parent.__hit='link'">javascript-link</a></p>
    <p><a id="data" href="data:text/html,<script>alert(1)</script>">data-link</a></p>
    <p><a id="rel" href="/logout">relative-link</a></p>
    <p><a id="top" href="${t}/outside" target="_top">outside-link</a></p>
    <p><a id="mail" href="mailto:jan@example.com">mail-link</a></p>
    <form action="${t}/form" method="get"><input name="q" value="x"><button id="submit">Verstuur</button></form>
    <meta http-equiv="refresh" content="0;url=${t}/refresh">
    <base href="javascript:parent.__hit='base'//">`;
  // A tracker by its host ("track." starts a label); Chromium sends *.localhost to loopback.
  const tr = `http://track.localhost:${port}`;
  const trackers = `
    <style>@import "${tr}/import.css"; p { background: url(${tr}/bg.png) }</style>
    <link rel="stylesheet" href="${tr}/style.css"><link rel="prefetch" href="${t}/prefetch">
    <p>Nieuwsbrief</p>
    <img src="${px}/p.gif" width="600">
    <img src="${tr}/img.gif">
    <img src="${t}/ok.png" alt="ok" srcset="${tr}/2x.png 2x">
    <img src="${t}/small.gif" width="1" height="1">
    <video poster="${tr}/poster.png"></video>
    <input type="image" src="${tr}/input.png">
    <object data="${tr}/object"></object>
    <table background="${tr}/table.png"><tr><td style="background-image:url('${t}/wf/open?upn=a1b2c3d4e5')">cel</td></tr></table>
    <svg><image href="${tr}/svg.png"></image></svg>
    ${escapedLoads(tr, String.raw`http://tr\61 ck.localhost:${port}`, "esc")}`;
  const long = "<p>Regel</p>".repeat(400);
  return [
    { id: "scripts", html: scripts, blockTrackers: true, viewport: "thread" },
    { id: "trackers", html: trackers, blockTrackers: true, viewport: "thread" },
    // The same escaped loads with blocking off: proof that the browser does follow them.
    {
      id: "control",
      html: escapedLoads(`${t}/control`, String.raw`${t}/control/tr\61 ck`, "ctl"),
      blockTrackers: false,
      viewport: "thread",
    },
    {
      id: "cid",
      html: '<p>Logo:</p><img id="logo" src="cid:logo@x">',
      blockTrackers: true,
      viewport: "reading",
      attachments: [{ id: "a1", filename: "logo.png", mimeType: "image/png", sizeBytes: 70, contentId: "<logo@x>" }],
    },
    { id: "compact", html: long, blockTrackers: true, viewport: "compact" },
    { id: "long", html: long, blockTrackers: true, viewport: "thread" },
  ];
}

before(async () => {
  trackerServer = await startImageRecorder(seen);
  const dir = mkdtempSync(path.join(os.tmpdir(), "parvel-mailbody-"));
  const file = path.join(dir, "bodies.json");
  writeFileSync(file, JSON.stringify(bodies(trackerServer.address().port)));
  server = await startServer("parvel-e2e-mailbody", [file]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
  trackerServer?.close();
});

async function openBodies() {
  const { page, context, errors } = await openPage(browser, server.address);
  await page.setViewportSize({ width: 1200, height: 900 });
  const navigations = [];
  page.on("framenavigated", (f) => {
    if (f === page.mainFrame()) navigations.push(f.url());
  });
  await page.waitForSelector("iframe[data-mail-body]");
  // Load every frame (they load lazily) and let the measurements settle.
  for (const id of ["scripts", "trackers", "control", "cid", "compact", "long"]) {
    await page.locator(`#mail-body-${id}`).scrollIntoViewIfNeeded();
    await page.waitForFunction((i) => document.getElementById(`mail-body-${i}`)?.contentDocument?.readyState === "complete", id);
  }
  await page.waitForTimeout(300);
  return { page, context, errors, navigations };
}

const frameOf = (page, id) => page.frameLocator(`#mail-body-${id}`);

async function waitFor(condition, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error(`timed out; requests seen: ${seen.join(" ")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test("no script in a hostile body runs, and nothing it links to is followed", async () => {
  const { page, navigations } = await openBodies();
  const startUrl = page.url();
  const frame = frameOf(page, "scripts");
  for (const id of ["js", "data", "rel", "top", "mail", "submit"]) await frame.locator(`#${id}`).click();
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__hit), undefined);
  assert.equal(page.url(), startUrl);
  assert.deepEqual(navigations.filter((u) => u !== startUrl), []);
  // The frame still shows the mail (its own navigation was stopped too).
  assert.equal(await frame.locator("#top").count(), 1);
  // Only http(s), mailto and tel went to openUrl, as a new window.
  const port = trackerServer.address().port;
  await page.waitForFunction(() => window.__opened.length >= 2);
  assert.deepEqual(await page.evaluate(() => window.__opened), [
    `http://127.0.0.1:${port}/outside`,
    "mailto:jan@example.com",
  ]);
  assert.ok(!seen.some((s) => s.includes("/form") || s.includes("/refresh") || s.includes("/outside")), seen.join(" "));
});

test("no request reaches a tracker address while blocking is on; ordinary images load", async () => {
  const { page } = await openBodies();
  await frameOf(page, "trackers").locator('img[alt="ok"]').waitFor();
  await page.waitForFunction(() => {
    const img = document.getElementById("mail-body-trackers").contentDocument.querySelector('img[alt="ok"]');
    return img?.complete;
  });
  // The control body (blocking off) loads its escaped addresses; wait for them, so a tracker
  // request of the same kind would have arrived by now too.
  await waitFor(() => ESCAPED_FILES.every((f) => seen.some((s) => s.includes("/control/") && s.endsWith(f))));
  const trackerHits = seen.filter((s) => !s.endsWith("/ok.png") && !s.includes("/control/"));
  assert.deepEqual(trackerHits, []);
  assert.ok(seen.some((s) => s.endsWith("/ok.png")), "the ordinary image was requested");
});

test("addresses written with CSS escapes are real loads when blocking is off", async () => {
  await openBodies();
  await waitFor(() => ESCAPED_FILES.every((f) => seen.some((s) => s.includes("/control/") && s.endsWith(f))));
  assert.ok(seen.some((s) => s.endsWith("/control/track/esc-hex.png")), seen.join(" "));
});

test("a cid image is shown from an object address the engine serves", async () => {
  const { page } = await openBodies();
  const src = await frameOf(page, "cid").locator("img").getAttribute("src");
  assert.match(src, /^\/object\/[0-9a-f]{32}$/);
  const width = await page.waitForFunction(() => {
    const img = document.getElementById("mail-body-cid").contentDocument.querySelector("img");
    return img?.complete && img.naturalWidth;
  });
  assert.equal(await width.jsonValue(), 2);
  const response = await page.request.get(new URL(src, server.address).href);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()["content-type"], "image/png");
  assert.equal(response.headers()["x-content-type-options"], "nosniff");
  const guessed = await page.request.get(new URL("/object/00000000000000000000000000000000", server.address).href);
  assert.equal(guessed.status(), 404);
});

test("frames follow their content: thread grows, compact stops at its cap and scrolls", async () => {
  const { page } = await openBodies();
  const heights = await page.evaluate(() => {
    const h = (id) => document.getElementById(`mail-body-${id}`).getBoundingClientRect().height;
    return { long: h("long"), compact: h("compact"), cid: h("cid"), inner: window.innerHeight };
  });
  assert.ok(heights.long > 2000, `thread frame grew to ${heights.long}`);
  assert.equal(Math.round(heights.compact), Math.round(Math.min(0.42 * heights.inner, 520)));
  assert.ok(heights.cid >= 120 && heights.cid < 400, `short body: ${heights.cid}`);
  const overflow = await page.evaluate(
    () => document.getElementById("mail-body-compact").contentDocument.documentElement.style.overflowY,
  );
  assert.equal(overflow, "auto");
});

test("keys pressed inside a mail reach the shortcut matcher", async () => {
  const { page } = await openBodies();
  await frameOf(page, "long").locator("p").first().click();
  await page.keyboard.press("j");
  await page.waitForFunction(() => document.querySelector("#keys").textContent === "1");
});

test("a shortcut that declines while text is selected sees a selection inside the mail", async () => {
  const { page } = await openBodies();
  const paragraph = frameOf(page, "long").locator("p").nth(1);
  await paragraph.click({ clickCount: 3 }); // selects the paragraph, focus inside the frame
  const selected = await page.evaluate(() =>
    document.getElementById("mail-body-long").contentWindow.getSelection().toString(),
  );
  assert.match(selected, /Regel/);
  await page.keyboard.press("s");
  await page.keyboard.press("j"); // a binding without the condition still fires
  await page.waitForFunction(() => document.querySelector("#keys").textContent === "1");
  assert.equal(await page.textContent("#guarded"), "0");
  // Without a selection the same key reaches the engine.
  await paragraph.click();
  await page.keyboard.press("s");
  await page.waitForFunction(() => document.querySelector("#guarded").textContent === "1");
});
