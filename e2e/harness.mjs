// Starts a server of ours and Debian's chromium for one test file, and stops both afterwards.
import { spawn } from "node:child_process";
import { once } from "node:events";
import http from "node:http";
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

// Runs an executable that prints its address in its output; `pattern`'s first group is the
// address.
export async function startServer(executable, args = [], pattern = /(http:\/\/[^\s]+\/)/) {
  const child = spawn(path.join(buildDir, executable), args, { stdio: ["ignore", "pipe", "inherit"] });
  let buffered = "";
  const address = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`${executable} stopte met ${code}`)));
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      const match = buffered.match(pattern);
      if (match) resolve(match[1]);
    });
  });
  return {
    address,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill("SIGTERM");
      await once(child, "exit");
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.PARVEL_CHROMIUM ?? "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
  });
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
