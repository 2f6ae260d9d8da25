// Measures, in Chromium against serve mode and the stand-in backend, how long the reading pane
// takes from a click on a 200 KB newsletter's row to its body being shown (the frame's document
// parsed, its text on screen). Prints the figures; not a test. Run from e2e/:
//   PARVEL_BUILD_DIR=$PWD/../build node measure/pane_first_body.mjs [runs]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, openPage, startServer, backendClient, freePort, userWithMailbox } from "../harness.mjs";

const CONTROL_TOKEN = "measure-control-token-0123456789ab";
const runs = Number(process.argv[2] ?? 5);

// A long digest: blocks with text, tables, images and tracking pixels until 200 KB.
function newsletter200k() {
  const block = (i) => `<table width="600" cellpadding="0" cellspacing="0"><tr><td style="padding:16px;font-family:Arial">
<h2 style="color:#0b5">Aanbieding ${i}</h2><p>${"Deze week extra voordelig voor jou. ".repeat(12)}</p>
<img src="https://images.shop.example/product-${i}.jpg" width="560" height="280" alt="Product ${i}">
<a href="https://shop.example/product/${i}?utm_source=nieuwsbrief">Bekijk het aanbod</a>
<img src="https://open.tracker.example/o-${i}.gif" width="1" height="1" alt=""></td></tr></table>`;
  let html = "<html><head><style>td{line-height:1.5}</style></head><body>";
  for (let i = 0; html.length < 200 * 1024; i++) html += block(i);
  return `${html}</body></html>`;
}

const port = await freePort();
const backend = await startServer(
  "parvel-backend",
  ["--port", "0", "--db", ":memory:", "--empty", "--app-origin", `http://127.0.0.1:${port}`,
   "--import-seconds", "1", "--control-token", CONTROL_TOKEN],
  /luistert op (http:\/\/\S+)/,
);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "parvel-measure-"));
const app = await startServer("parvel", ["serve", "--port", String(port), "--profile", profile, "--backend", backend.address]);
const browser = await launchBrowser();
try {
  const { control, api } = backendClient(backend.address, CONTROL_TOKEN);
  const { connectionId } = await userWithMailbox(api, "meet@example.nl", "lang-genoeg-6", "meet@gmail.com");
  const from = { email: "nieuws@shop.example", name: "Shop" };
  const { threadId: big } = await control("POST", "/deliver", { connectionId, from, subject: "Grote nieuwsbrief", bodyHtml: newsletter200k() });
  const { threadId: other } = await control("POST", "/deliver", { connectionId, from, subject: "Iets anders", bodyHtml: "<p>kort</p>" });
  const { page } = await openPage(browser, app.address);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', "meet@example.nl");
  await page.fill('[data-bind="signin.password"]', "lang-genoeg-6");
  await page.click(".signin-submit");
  await page.waitForSelector(`.thread-row[data-arg="${big}"]`);

  const times = [];
  for (let i = 0; i < runs; i++) {
    await page.click(`.thread-row[data-arg="${other}"]`);
    await page.waitForSelector(".pane-subject:text-is('Iets anders')");
    await page.waitForSelector(".mail-open iframe[data-mail-body]");
    // The clock starts at the click's pointerdown and stops at the first display frame in which
    // the newsletter's document is parsed and its text is there (its remote images may still be
    // on their way: their hosts do not resolve here).
    const waiting = page.evaluate(() => new Promise((resolve) => {
      let started = 0;
      addEventListener("pointerdown", () => { started = performance.now(); }, { once: true, capture: true });
      const marks = {};
      const check = () => {
        const t = performance.now() - started;
        if (started && !marks.subject && document.querySelector(".pane-subject")?.textContent === "Grote nieuwsbrief") marks.subject = t;
        if (started && !marks.frame && document.querySelector(".mail-open iframe[data-mail-body]")?.srcdoc.includes("Aanbieding 0")) marks.frame = t;
        window.__marks = marks;
        const frame = document.querySelector(".mail-open iframe[data-mail-body]");
        const doc = frame?.contentDocument;
        if (started && frame && doc && doc.readyState !== "loading" && doc.body?.textContent.includes("Aanbieding 0")) {
          resolve(performance.now() - started);
          return;
        }
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }));
    await page.click(`.thread-row[data-arg="${big}"]`);
    times.push(await waiting);
    if (process.env.MARKS) console.log(JSON.stringify(await page.evaluate(() => window.__marks)), times.at(-1));
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`200 KB newsletter, click to first body shown: median ${median.toFixed(1)} ms, ` +
              `min ${times[0].toFixed(1)} ms, max ${times.at(-1).toFixed(1)} ms over ${runs} runs`);
} finally {
  await browser.close();
  await app.stop();
  await backend.stop();
  fs.rmSync(profile, { recursive: true, force: true });
}
