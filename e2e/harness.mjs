// Starts a server of ours and Debian's chromium for one test file, and stops both afterwards.
import { spawn } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

// Debian 12 ships Node 18, which has no import.meta.dirname.
const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = process.env.PARVEL_BUILD_DIR ?? path.resolve(here, "../build");

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Servers started here whose serve mode asks for a key, and the browser contexts made through
// launchBrowser: every such context carries the cookie of every such server, so tests open
// `server.address` as before. A test that needs a context without access uses
// `browser.newBareContext()`.
const keyedServers = new Set();
const contexts = new Set();

// Runs an executable that prints its address in its output; `pattern`'s first group is the
// address. serve mode prints the address with "?key=…": `address` is then the address without
// the key (paths and queries append to it as before), `keyAddress` the one printed, `cookie`
// the cookie the key earns ({ name, value }), `fetch` a fetch that sends it, and `authorize` adds
// it to a browser context that was not made through launchBrowser.
export async function startServer(executable, args = [], pattern = /(http:\/\/[^\s]+\/)/) {
  const child = spawn(path.join(buildDir, executable), args, { stdio: ["ignore", "pipe", "inherit"] });
  let buffered = "";
  const line = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`${executable} stopte met ${code}`)));
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      for (const complete of buffered.split("\n").slice(0, -1)) {
        if (pattern.test(complete)) resolve(complete);
      }
    });
  });
  const address = line.match(pattern)[1];
  const key = line.match(/\?key=([0-9a-f]+)/)?.[1] ?? null;
  const server = {
    address,
    key,
    process: child, // for tests that kill it outright
    keyAddress: key ? `${address}?key=${key}` : address,
    cookie: key ? await cookieFor(`${address}?key=${key}`) : null,
    fetch: (input, init = {}) => {
      if (!server.cookie) return fetch(input, init);
      const headers = new Headers(init.headers);
      headers.set("cookie", `${server.cookie.name}=${server.cookie.value}`);
      return fetch(input, { ...init, headers });
    },
    authorize: (context) => addCookie(context, server),
    async stop() {
      keyedServers.delete(server);
      if (child.exitCode !== null) return;
      child.kill("SIGTERM");
      await once(child, "exit");
    },
  };
  if (server.cookie) {
    keyedServers.add(server);
    await Promise.all([...contexts].map((context) => addCookie(context, server)));
  }
  return server;
}

// The cookie the server sets for its key (the same request a browser makes first).
async function cookieFor(keyAddress) {
  const response = await fetch(keyAddress, { redirect: "manual" });
  const setCookie = response.headers.get("set-cookie");
  if (response.status !== 303 || !setCookie) throw new Error(`${keyAddress} gaf geen toegang (${response.status})`);
  const [name, value] = setCookie.split(";")[0].split("=");
  return { name, value };
}

async function addCookie(context, server) {
  const { hostname } = new URL(server.address);
  await context.addCookies([
    { ...server.cookie, domain: hostname, path: "/", httpOnly: true, sameSite: "Strict" },
  ]);
}

export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: process.env.PARVEL_CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
  const bare = browser.newContext.bind(browser);
  browser.newBareContext = bare;
  browser.newContext = async (options) => {
    const context = await bare(options);
    contexts.add(context);
    context.on("close", () => contexts.delete(context));
    await Promise.all([...keyedServers].map((server) => addCookie(context, server)));
    return context;
  };
  // newPage makes its own context; it goes through newContext so it carries the cookies too.
  browser.newPage = async (options) => {
    const context = await browser.newContext(options);
    const page = await context.newPage();
    page.on("close", () => context.close().catch(() => {}));
    return page;
  };
  return browser;
}

// A page whose window.open calls are recorded instead of opening tabs: that is where the
// engine's "open outside" ends in a browser.
export async function openPage(browser, url) {
  const context = await browser.newContext();
  // Web fonts are not reachable in tests; fail them at once instead of waiting for DNS.
  await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  await context.addInitScript(() => {
    window.__opened = [];
    window.open = (url) => {
      window.__opened.push(String(url));
      return null;
    };
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  return { page, context, errors };
}

// A loopback server that answers every request with a 1×1 GIF and records "host/path" of each in
// `seen`: stands in for remote images and trackers, so a test sees what a mail view loaded.
export function startImageRecorder(seen) {
  return new Promise((resolve) => {
    const s = http.createServer((req, res) => {
      seen.push(`${req.headers.host.split(":")[0]}${req.url}`);
      res.writeHead(200, { "content-type": "image/gif" });
      res.end(Buffer.from("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", "base64"));
    });
    s.listen(0, "127.0.0.1", () => resolve(s));
  });
}

// The stand-in backend's two doors: its control interface (faults, request log) and its API.
export function backendClient(address, controlToken) {
  async function control(method, route, body) {
    const headers = { "X-Control-Token": controlToken };
    if (body) headers["Content-Type"] = "application/json";
    const response = await fetch(`${address}/__control${route}`, {
      method,
      headers,
      body: body ? JSON.stringify(body) : undefined,
    });
    return response.json();
  }
  async function api(method, route, { token, body, form } = {}) {
    const headers = {};
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body) headers["Content-Type"] = "application/json";
    if (form) headers["Content-Type"] = "application/x-www-form-urlencoded";
    return fetch(`${address}${route}`, {
      method,
      headers,
      body: body ? JSON.stringify(body) : form ? new URLSearchParams(form).toString() : undefined,
      redirect: "manual",
    });
  }
  return { control, api };
}

// A port nobody listens on right now, for a server that must be started on a known port.
export async function freePort() {
  const server = net.createServer();
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

// Registers a user and connects one Gmail mailbox through the stand-in's consent page, then
// waits until its import is done. `api` is backendClient(…).api. Answers the session token
// and the connection's id.
export async function userWithMailbox(api, email, password, mailbox) {
  const registered = await (await api("POST", "/users/register", { body: { email, password } })).json();
  const { code } = await (await api("POST", "/auth/handoff-code", { token: registered.token })).json();
  const consent = await (await api("GET", `/auth/gmail/start?months=6&code=${code}`)).text();
  const state = consent.match(/name="state" value="([^"]+)"/)[1];
  await api("POST", "/auth/gmail/consent", { form: { state, decision: "allow", name: email, mailbox } });
  for (let i = 0; i < 100; i++) {
    const { items } = await (await api("GET", "/auth/connections", { token: registered.token })).json();
    if (items[0]?.initialSyncCompletedAt) return { token: registered.token, connectionId: items[0].id };
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`import van ${mailbox} werd niet klaar`);
}

// The stand-in backend with its demo user and `threads` generated threads per mailbox, and serve
// mode in front of it on a profile of its own. `control` reaches the backend's control interface
// when a control token is given.
export async function startDemoStack({ threads, controlToken, profilePrefix = "parvel-demo-", appArgs = [] }) {
  const appPort = await freePort();
  const backendPort = await freePort();
  const args = ["--port", String(backendPort), "--db", ":memory:", "--demo-threads", String(threads),
                "--fast-hashing", "--app-origin", `http://127.0.0.1:${appPort}`];
  if (controlToken) args.push("--control-token", controlToken);
  // The pattern takes the demo user's password, printed after the address.
  const backend = await startServer("parvel-backend", args, /demo@parvel\.test \/ (\S+)/);
  const password = backend.address;
  backend.address = `http://127.0.0.1:${backendPort}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), profilePrefix));
  const app = await startServer("parvel", ["serve", "--port", String(appPort), "--profile", profile,
                                           "--backend", backend.address, ...appArgs]);
  return {
    backend, app, password, profile,
    control: backendClient(backend.address, controlToken).control,
    async stop() {
      await app.stop();
      await backend.stop();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Signs in through the sign-in card and waits for the shell.
export async function signInWithForm(page, email, password) {
  await page.waitForSelector(".signin-card");
  await page.fill('[data-bind="signin.email"]', email);
  await page.fill('[data-bind="signin.password"]', password);
  await page.click(".signin-submit");
  await page.waitForSelector(".app-shell");
}
