// serve mode lets in only the person who started it: the printed address with its key once,
// then a cookie of this run. Everyone else sees a short Dutch page or a refusal.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, rm, stat } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { buildDir, launchBrowser, startServer } from "../harness.mjs";

const REFUSAL = "Open het adres dat parvel serve toonde";

let browser;
let profile;
before(async () => {
  browser = await launchBrowser();
  profile = await mkdtemp(path.join(os.tmpdir(), "parvel-access-"));
});
after(async () => {
  await browser?.close();
  if (profile) await rm(profile, { recursive: true, force: true });
});

async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

async function bareContext() {
  const context = await browser.newBareContext();
  await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  return context;
}

test("a browser without the key sees neither the mailbox nor any file, socket or event", async () => {
  const server = await startServer("parvel", ["serve", "--port", "0", "--profile", profile]);
  const context = await bareContext();
  try {
    const page = await context.newPage();
    const response = await page.goto(server.address);
    assert.equal(response.status(), 403);
    assert.equal((await page.textContent("h1")).trim(), REFUSAL);
    assert.equal(await page.locator("#root").count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "nl");

    // The files the real page would load, by their hashed names.
    const index = await (await server.fetch(server.address)).text();
    const files = [...index.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
    assert.ok(files.length >= 2, index);
    for (const file of [...files, "/sw.js", "/favicon.ico", "/object/00000000000000000000000000000000"]) {
      const r = await page.request.get(new URL(file, server.address).href);
      assert.equal(r.status(), 403, file);
    }

    const refused = await page.evaluate(async () => {
      const socket = await new Promise((resolve) => {
        const ws = new WebSocket(`ws://${location.host}/ws`);
        ws.onopen = () => resolve("open");
        ws.onclose = () => resolve("closed");
      });
      const hello = JSON.stringify({ t: "hello", path: "/", query: "", fragment: "" });
      const post = await fetch("/events", { method: "POST", headers: { "Content-Type": "application/json" }, body: hello });
      const poll = await fetch("/events?page=x");
      return { socket, post: post.status, poll: poll.status };
    });
    assert.deepEqual(refused, { socket: "closed", post: 403, poll: 403 });
  } finally {
    await context.close();
    await server.stop();
  }
});

test("the printed address works once and leaves the address bar without its key", async () => {
  const server = await startServer("parvel", ["serve", "--port", "0", "--profile", profile]);
  const context = await bareContext();
  try {
    const page = await context.newPage();
    await page.goto(`${server.address}?view=inbox&key=${server.key}`);
    await page.waitForSelector("#root .signin-card");
    const url = new URL(page.url());
    assert.equal(url.searchParams.has("key"), false, page.url());
    assert.equal(url.searchParams.get("view"), "inbox");
    assert.equal(await page.evaluate(() => document.cookie), "", "the cookie is out of scripts' reach");
    const [cookie] = await context.cookies(server.address);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, "Strict");
    // The key's address never became a history entry.
    await page.goBack();
    assert.doesNotMatch(page.url(), /key=/);
    // A later visit without the key goes on with the cookie.
    await page.goto(server.address);
    await page.waitForSelector("#root .signin-card");
  } finally {
    await context.close();
    await server.stop();
  }
});

test("a wrong key, the key in another case and a cookie of an earlier run are refused", async () => {
  const port = await freePort();
  const args = ["serve", "--port", String(port), "--profile", profile];
  const earlier = await startServer("parvel", args);
  const earlierCookie = earlier.cookie;
  await earlier.stop();
  const server = await startServer("parvel", args);
  const context = await bareContext();
  try {
    assert.notEqual(server.key, earlier.key);
    const page = await context.newPage();
    for (const key of ["0".repeat(server.key.length), server.key.toUpperCase(), server.key.slice(1), earlier.key]) {
      const response = await page.goto(`${server.address}?key=${key}`);
      assert.equal(response.status(), 403, key);
      assert.deepEqual(await context.cookies(server.address), [], key);
    }
    await context.addCookies([{ ...earlierCookie, domain: "127.0.0.1", path: "/", httpOnly: true, sameSite: "Strict" }]);
    const response = await page.goto(server.address);
    assert.equal(response.status(), 403);
    assert.equal((await page.textContent("h1")).trim(), REFUSAL);
  } finally {
    await context.close();
    await server.stop();
  }
});

test("a page open across a restart with a new key shows the notice, then the page to open the address", async () => {
  const port = await freePort();
  const args = ["serve", "--port", String(port), "--profile", profile];
  let server = await startServer("parvel", args);
  // Only the first run's cookie: the harness would hand the new run's to its own contexts.
  const context = await bareContext();
  await server.authorize(context);
  try {
    const page = await context.newPage();
    await page.goto(server.address);
    await page.waitForSelector("#root .signin-card");
    await server.stop();
    await page.locator(".connection-lost").waitFor();
    server = await startServer("parvel", args);
    await page.waitForSelector(`h1:has-text("${REFUSAL}")`, { timeout: 15000 });
    // A static page: nothing on it can retry or reload.
    assert.equal(await page.evaluate(() => document.scripts.length), 0);
    assert.equal(await page.locator(".connection-lost").count(), 0);
  } finally {
    await context.close();
    await server.stop();
  }
});

test("a link from another site reaches the interface although the strict cookie stays behind", async () => {
  const server = await startServer("parvel", ["serve", "--port", "0", "--profile", profile]);
  const target = `${server.address}?view=inbox`;
  const site = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<a id="go" href="${target}">Parvel</a>`);
  });
  await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    // "localhost" is another site than "127.0.0.1".
    await page.goto(`http://localhost:${site.address().port}/`);
    await page.click("#go");
    await page.waitForSelector("#root .signin-card");
    assert.equal(new URL(page.url()).searchParams.get("view"), "inbox");
  } finally {
    await context.close();
    site.close();
    await server.stop();
  }
});

test("a key file keeps the key across restarts and is readable by its owner only", async () => {
  const keyFile = path.join(profile, "sleutel");
  const args = ["serve", "--port", "0", "--profile", profile, "--key-file", keyFile];
  const first = await startServer("parvel", args);
  await first.stop();
  const second = await startServer("parvel", args);
  try {
    assert.equal(second.key, first.key);
    assert.equal((await stat(keyFile)).mode & 0o777, 0o600);
    assert.equal((await readFile(keyFile, "utf8")).trim(), second.keyAddress);
  } finally {
    await second.stop();
  }
});

test("listening beyond this computer needs --allow-network and warns", async () => {
  const run = async (args) => {
    const child = spawn(path.join(buildDir, "parvel"), args, { stdio: ["ignore", "pipe", "pipe"] });
    let err = "";
    child.stderr.on("data", (c) => (err += c));
    let out = "";
    child.stdout.on("data", (c) => (out += c));
    const exited = once(child, "close"); // after the streams are drained
    // Wait for the address, or for the process to end on its own.
    await Promise.race([exited, new Promise((resolve) => child.stdout.on("data", () => out.includes("\n") && resolve()))]);
    if (child.exitCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
    return { code: child.exitCode, out, err };
  };
  const refused = await run(["serve", "--host", "0.0.0.0", "--port", "0", "--profile", profile]);
  assert.equal(refused.code, 1);
  assert.match(refused.err, /--allow-network/);
  assert.equal(refused.out, "");
  const allowed = await run(["serve", "--host", "0.0.0.0", "--port", "0", "--allow-network", "--profile", profile]);
  assert.match(allowed.err, /bereikbaar vanaf het\s+netwerk/);
  assert.match(allowed.out, /\?key=[0-9a-f]{48}/);
});
