// How much the body pipeline changes what real mails look like. Each mail of the fidelity
// corpus is rendered in Chromium at 700 px twice: raw (with the pipeline's own, specified style
// sheet put in front, so only the pipeline's other changes count) and as the document the
// pipeline builds. Prints per mail the share of pixels that differ and the images the pipeline
// removed with tracker blocking on. A report, not a test: it prints figures and never fails on
// them.
//
//   node e2e/fidelity/fidelity.mjs [--blocking off] [--out DIR]
//
// The corpus is read from $PARVEL_CORPORA/mail-html (default ../shared/corpora next to the
// repository); the pipeline is the `parvel body-document` command of $PARVEL_BUILD_DIR.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import { launchBrowser } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const buildDir = process.env.PARVEL_BUILD_DIR ?? path.join(repo, "build");
const corpora = process.env.PARVEL_CORPORA ?? path.resolve(repo, "../shared/corpora");
const corpus = path.join(corpora, "mail-html");
const args = process.argv.slice(2);
const blocking = !(args.includes("--blocking") && args[args.indexOf("--blocking") + 1] === "off");
const outDir = args.includes("--out") ? args[args.indexOf("--out") + 1] : null;
const WIDTH = 700;

// Every image request gets this picture: 120×80, mid grey, so a removed image shows.
function placeholderPng() {
  const png = new PNG({ width: 120, height: 80 });
  png.data.fill(0x99);
  for (let i = 3; i < png.data.length; i += 4) png.data[i] = 0xff;
  return PNG.sync.write(png);
}

function pipelineDocument(html) {
  const flags = ["text", "body-document", ...(blocking ? ["--block-trackers"] : [])];
  const run = spawnSync(path.join(buildDir, "parvel"), flags, { input: html, maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`parvel body-document: ${run.stderr}`);
  return JSON.parse(run.stdout).document;
}

// The raw mail with the pipeline's specified style sheet in front of it.
function rawWithSpecifiedStyle(html, document) {
  const style = document.match(/<style>[\s\S]*?<\/style>/)[0];
  return `<!DOCTYPE html><meta charset="utf-8">${style}${html}`;
}

async function render(page, html) {
  await page.setContent(html, { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);
  const png = PNG.sync.read(await page.screenshot({ fullPage: true }));
  const images = await page.evaluate(() =>
    [...document.images].map((i) => i.getAttribute("src")).filter((s) => s && /^https?:|^\/\//.test(s)),
  );
  return { png, images };
}

// Both pictures on one canvas of the larger size (white where one is shorter).
function padded(png, width, height) {
  if (png.width === width && png.height === height) return png;
  const out = new PNG({ width, height });
  out.data.fill(0xff);
  PNG.bitblt(png, out, 0, 0, Math.min(png.width, width), Math.min(png.height, height), 0, 0);
  return out;
}

function difference(a, b) {
  const width = Math.max(a.width, b.width);
  const height = Math.max(a.height, b.height);
  const diff = new PNG({ width, height });
  const changed = pixelmatch(padded(a, width, height).data, padded(b, width, height).data, diff.data, width, height, {
    threshold: 0.1,
  });
  return { share: changed / (width * height), diff };
}

async function main() {
  if (!existsSync(corpus)) {
    console.log(`fidelity: geen corpus in ${corpus} (zet PARVEL_CORPORA); overgeslagen`);
    return;
  }
  if (!existsSync(path.join(buildDir, "parvel"))) {
    console.log(`fidelity: ${buildDir}/parvel ontbreekt; bouw eerst`);
    process.exitCode = 1;
    return;
  }
  if (outDir) mkdirSync(outDir, { recursive: true });
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: WIDTH, height: 800 } });
  const picture = placeholderPng();
  // No network: every image is the placeholder, everything else fails at once.
  await context.route("**/*", (route) => {
    const type = route.request().resourceType();
    if (type === "document") return route.continue();
    if (type === "image") return route.fulfill({ status: 200, contentType: "image/png", body: picture });
    return route.abort();
  });
  const page = await context.newPage();
  const files = readdirSync(corpus).filter((f) => f.endsWith(".html")).sort();
  const rows = [];
  for (const file of files) {
    const html = readFileSync(path.join(corpus, file), "utf8");
    const document = pipelineDocument(html);
    const raw = await render(page, rawWithSpecifiedStyle(html, document));
    const piped = await render(page, document);
    const { share, diff } = difference(raw.png, piped.png);
    const kept = new Set(piped.images);
    const removed = [...new Set(raw.images)].filter((src) => !kept.has(src));
    rows.push({ file, share, removed, stress: file.startsWith("stress-") });
    if (outDir && share > 0.01) writeFileSync(path.join(outDir, `${file}.diff.png`), PNG.sync.write(diff));
  }
  await browser.close();
  console.log(`pipeline against the raw mail, ${WIDTH} px, tracker blocking ${blocking ? "on" : "off"}`);
  for (const r of rows) {
    console.log(`${(r.share * 100).toFixed(2).padStart(7)} %  ${r.file}${r.stress ? " (stress)" : ""}`);
    for (const src of r.removed) console.log(`           removed: ${src}`);
  }
  const real = rows.filter((r) => !r.stress);
  const within = real.filter((r) => r.share <= 0.01).length;
  const removed = real.reduce((n, r) => n + r.removed.length, 0);
  console.log(
    `${within} of ${real.length} mails within 1 % (${((within / real.length) * 100).toFixed(1)} %); ${removed} images removed`,
  );
}

await main();
