// `parvel serve` itself: the real interface and every file of the asset table.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer("parvel", ["serve", "--port", "0"]);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the interface loads in a browser and knows it is not in the desktop host", async () => {
  const { page, errors } = await openPage(browser, server.address);
  // No backend runs here, so the session check ends as a guest on the sign-in card.
  await page.waitForSelector("#root .signin-card");
  assert.equal(await page.title(), "Parvel");
  assert.equal(await page.getAttribute("html", "lang"), "nl");
  assert.equal(await page.getAttribute('meta[name="theme-color"]', "content"), "#14b8a6");
  assert.equal(await page.locator(".signin-web").count(), 0, "web sign-in is offered only in the desktop host");
  assert.equal(await page.evaluate(() => document.querySelectorAll("#root").length), 1);
  const logo = await page.locator(".signin-logo").evaluate((img) => img.naturalWidth);
  assert.ok(logo > 0, "the brand image comes from the asset table");
  assert.deepEqual(errors, []);
});

test("interface addresses load the start page; unknown files are 404", async () => {
  for (const [path, status, type] of [
    ["/", 200, "text/html"],
    ["/aikosten", 200, "text/html"],
    ["/desktop-login?x=1", 200, "text/html"],
    ["/favicon.ico", 200, "image/x-icon"],
    ["/parvel-logo-nav-trimmed.png", 200, "image/png"],
    ["/nope.js", 404, "text/plain"],
  ]) {
    const response = await server.fetch(new URL(path, server.address));
    assert.equal(response.status, status, path);
    assert.ok(response.headers.get("content-type").startsWith(type), `${path}: ${response.headers.get("content-type")}`);
  }
});

test("without a display parvel starts serve mode and prints its address", async () => {
  const { spawn } = await import("node:child_process");
  const { buildDir } = await import("../harness.mjs");
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(`${buildDir}/parvel`, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  try {
    let out = "";
    const address = await new Promise((resolve, reject) => {
      child.once("exit", (code) => reject(new Error(`parvel stopte met ${code}`)));
      child.stdout.on("data", (c) => {
        out += c;
        const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?key=[0-9a-f]+/);
        if (m) resolve(m[0]);
      });
    });
    assert.equal(new URL(address).port, "5175");
    const response = await fetch(address, { redirect: "manual" });
    assert.equal(response.status, 303);
    const cookie = response.headers.get("set-cookie").split(";")[0];
    assert.equal((await fetch(new URL("/", address), { headers: { cookie } })).status, 200);
  } finally {
    child.kill("SIGTERM");
  }
});
