// How a browser page reaches serve mode: events by POST with patches by long-poll when the
// WebSocket cannot open, reconnecting after the server restarts, and the offline script.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

let browser;
let profile;
before(async () => {
  browser = await launchBrowser();
  profile = await mkdtemp(path.join(os.tmpdir(), "parvel-transport-"));
});
after(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

// A port that was free a moment ago, so the same server can be started on it twice.
async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// What a proxy that refuses WebSockets looks like to the page: the socket errors and closes
// without ever opening.
function refuseWebSockets() {
  window.__socketsTried = 0;
  window.WebSocket = class extends EventTarget {
    static CONNECTING = 0;
    static OPEN = 1;
    static CLOSING = 2;
    static CLOSED = 3;
    constructor() {
      super();
      window.__socketsTried++;
      this.readyState = 0;
      setTimeout(() => {
        this.readyState = 3;
        this.dispatchEvent(new Event("error"));
        this.dispatchEvent(new CloseEvent("close", { code: 1006 }));
      }, 10);
    }
    send() {
      throw new Error("not open");
    }
    close() {}
  };
}

test("without a WebSocket, events go by POST and patches come back by long-poll", async () => {
  const server = await startServer("parvel-e2e-fixture");
  try {
    const context = await browser.newContext();
    await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
    await context.addInitScript(refuseWebSockets);
    const page = await context.newPage();
    const posts = [];
    page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/events" && r.method() === "POST") posts.push(r.postData());
    });
    await page.goto(server.address + "?view=sent#top");
    await page.waitForSelector("#count");
    assert.equal(await page.textContent("#address"), "/?view=sent#top");
    for (const expected of ["1", "2", "3"]) {
      await page.click("#count");
      await page.waitForFunction((n) => document.querySelector("#clicks").textContent === n, expected);
    }
    assert.equal(await page.evaluate(() => window.__socketsTried), 1);
    assert.equal(JSON.parse(posts[0]).t, "hello");
    assert.ok(posts.filter((p) => JSON.parse(p).cmd === "count").length === 3, posts.join("\n"));
    assert.equal(await page.locator(".connection-lost").count(), 0);
    await context.close();
  } finally {
    await server.stop();
  }
});

test("a page whose server restarts shows the notice, reconnects and starts a fresh run", async () => {
  const port = await freePort();
  // The key file keeps the key across the restart, and with it the page's cookie.
  const keyFile = path.join(profile, "adres");
  const args = ["serve", "--port", String(port), "--profile", profile, "--key-file", keyFile];
  let server = await startServer("parvel", args);
  const { page, context, errors } = await openPage(browser, server.address);
  try {
    await page.waitForSelector("#root .signin-card");
    await server.stop();
    const notice = page.locator(".connection-lost");
    await notice.waitFor();
    assert.equal(await notice.textContent(), "Verbinding met Parvel verbroken — opnieuw verbinden…");
    // What is on screen now is stale; only a fresh run can draw it again.
    await page.evaluate(() => {
      document.getElementById("root").replaceChildren();
    });
    server = await startServer("parvel", args);
    await page.waitForSelector("#root .signin-card", { timeout: 15000 });
    await notice.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

test("a browser page registers the offline script, which serves as JavaScript", async () => {
  const server = await startServer("parvel", ["serve", "--port", "0", "--profile", profile]);
  try {
    const response = await server.fetch(new URL("/sw.js", server.address));
    assert.equal(response.status, 200);
    assert.match(response.headers.get("content-type"), /javascript/);
    const { page, context } = await openPage(browser, server.address);
    await page.waitForSelector("#root .signin-card");
    const script = await page.waitForFunction(async () => {
      const registration = await navigator.serviceWorker.getRegistration();
      const worker = registration?.active ?? registration?.installing ?? registration?.waiting;
      return worker?.scriptURL ?? false;
    });
    assert.equal(new URL(await script.jsonValue()).pathname, "/sw.js");
    // With the worker in control, the page still loads and talks to the engine.
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();
    await page.waitForSelector("#root .signin-card");
    assert.ok(await page.evaluate(() => navigator.serviceWorker.controller !== null));

    // The cache holds this build's files; a file of an older build goes at the next page load.
    const cachedAssets = () =>
      page.evaluate(async () => {
        const cache = await caches.open("parvel-interface-v1");
        return (await cache.keys()).map((r) => new URL(r.url).pathname).filter((p) => p.startsWith("/assets/"));
      });
    const current = await cachedAssets();
    assert.equal(current.length, 3, current.join(", "));
    assert.ok(current.every((p) => /-[0-9a-f]{8}\.(js|css)$/.test(p)), current.join(", "));
    await page.evaluate(async () => {
      const cache = await caches.open("parvel-interface-v1");
      await cache.put("/assets/app-00000000.js", new Response("// an older build"));
    });
    await page.reload();
    await page.waitForSelector("#root .signin-card");
    assert.deepEqual((await cachedAssets()).sort(), current.sort());

    // A file opened as a page of its own (an image in a tab) never becomes the offline start page.
    const startPageType = () =>
      page.evaluate(async () => {
        const hit = await (await caches.open("parvel-interface-v1")).match("/index.html");
        return hit?.headers.get("content-type") ?? null;
      });
    assert.match(await startPageType(), /^text\/html/);
    await page.goto(new URL("/parvel-logo.png", server.address).href);
    assert.match(await startPageType(), /^text\/html/);
    await context.close();
  } finally {
    await server.stop();
  }
});
