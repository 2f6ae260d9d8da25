// Drives the desktop window from the outside: scripts go to the view through the host's
// automation channel (standard input/output), real pointer and key input through xdotool under
// the test display, and a stand-in default handler records what the system was asked to open.
import { execFile, spawn } from "node:child_process";
import { once } from "node:events";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";
import { buildDir } from "./harness.mjs";

const run = promisify(execFile);
const PREFIX = "@automation ";
// PARVEL_DRIVER_DEBUG=1 echoes every command, answer and input step on standard error.
const debug = process.env.PARVEL_DRIVER_DEBUG ? (...a) => console.error("[driver]", ...a) : () => {};

export const hasDisplay = Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);

// A fresh XDG home whose default handler for http, https, mailto and tel is a script that
// appends each address it is given to a file: the system's real "open with the default
// application" path runs, and nothing else opens.
export function fakeUrlHandler() {
  const root = mkdtempSync(path.join(tmpdir(), "parvel-desktop-"));
  const dataHome = path.join(root, "data");
  const configHome = path.join(root, "config");
  const log = path.join(root, "opened.txt");
  const script = path.join(root, "record-open.sh");
  mkdirSync(path.join(dataHome, "applications"), { recursive: true });
  mkdirSync(configHome, { recursive: true });
  writeFileSync(log, "");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const schemes = ["http", "https", "mailto", "tel"].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    path.join(dataHome, "applications", "parvel-test-opener.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Parvel test opener",
      `Exec=${script} %u`,
      "NoDisplay=true",
      `MimeType=${schemes.join(";")};`,
      "",
    ].join("\n"),
  );
  writeFileSync(
    path.join(configHome, "mimeapps.list"),
    ["[Default Applications]", ...schemes.map((s) => `${s}=parvel-test-opener.desktop`), ""].join("\n"),
  );
  return {
    env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome, XDG_CACHE_HOME: path.join(root, "cache") },
    opened: () => readFileSync(log, "utf8").split("\n").filter(Boolean),
    clear: () => writeFileSync(log, ""),
    // Waits until at least `count` addresses were handed over.
    async waitForOpened(count, timeout = 5000) {
      const end = Date.now() + timeout;
      for (;;) {
        const lines = this.opened();
        if (lines.length >= count) return lines;
        if (Date.now() > end) throw new Error(`expected ${count} opened address(es), got ${JSON.stringify(lines)}`);
        await sleep(50);
      }
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

// Starts an executable of the build with the automation channel on (the caller passes the
// option its program wants) and waits until the view has loaded the application's page.
export async function launchDesktop(executable, args, { env = {}, timeout = 30_000 } = {}) {
  const child = spawn(path.join(buildDir, executable), args, {
    env: { ...process.env, ...env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const desktop = new Desktop(child);
  try {
    await desktop.waitFor("document.readyState === 'complete' && !!document.querySelector('#root > section[data-region]')", {
      timeout,
    });
    desktop.window = await desktop.findWindow(timeout);
  } catch (e) {
    await desktop.close();
    throw new Error(`${e.message}\n${desktop.log()}`);
  }
  return desktop;
}

function scriptBody(script, args) {
  return typeof script === "function" ? `return (${script})(...${JSON.stringify(args)});` : `return (${script});`;
}

class Desktop {
  constructor(child) {
    this.child = child;
    this.nextId = 1;
    this.waiting = new Map();
    this.unclaimed = []; // answers nobody waits for: to commands sent raw, or given up on
    this.stderr = [];
    this.exited = once(child, "exit");
    createInterface({ input: child.stdout }).on("line", (line) => this.#onLine(line));
    createInterface({ input: child.stderr }).on("line", (line) => {
      this.stderr.push(line);
      debug("stderr:", line);
    });
    child.on("exit", (code) => {
      for (const { reject } of this.waiting.values()) reject(new Error(`the window closed (${code})`));
      this.waiting.clear();
    });
    child.stdin.on("error", () => {}); // the process may be gone when the last command is sent
  }

  #onLine(line) {
    debug(line.slice(0, 300));
    if (!line.startsWith(PREFIX)) return;
    const reply = JSON.parse(line.slice(PREFIX.length));
    const entry = this.waiting.get(reply.id);
    if (!entry) {
      this.unclaimed.push(reply);
      return;
    }
    this.waiting.delete(reply.id);
    if (reply.ok) entry.resolve(reply.value);
    else entry.reject(new Error(reply.error));
  }

  // What the process wrote on standard error, for failure messages.
  log() {
    return this.stderr.join("\n");
  }

  // Sends a command line as it stands (tests use it for malformed input).
  send(line) {
    debug(line.slice(0, 300));
    this.child.stdin.write(`${line}\n`);
  }

  // Runs a script in the view's main frame. A string is an expression; a function is called
  // with `args` (which must be JSON). Promises are awaited; the result comes back as JSON.
  evaluate(script, ...args) {
    return this.request(scriptBody(script, args));
  }

  // A script that is still running when the view loads another page may never be answered, so
  // every request has its own time limit.
  request(body, timeout = 10_000) {
    if (this.child.exitCode !== null) return Promise.reject(new Error("the window has closed"));
    const id = this.nextId++;
    const answer = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`no answer to command ${id} within ${timeout} ms`));
      }, timeout);
      const done = (f) => (v) => {
        clearTimeout(timer);
        f(v);
      };
      this.waiting.set(id, { resolve: done(resolve), reject: done(reject) });
    });
    this.send(JSON.stringify({ id, eval: body }));
    return answer;
  }

  // Polls `script` until it gives a truthy value, and returns that value.
  async waitFor(script, { timeout = 10_000, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        const value = await this.request(scriptBody(script, args), Math.max(1000, Math.min(5000, end - Date.now())));
        if (value) return value;
        last = `value ${JSON.stringify(value)}`;
      } catch (e) {
        if (this.child.exitCode !== null) throw e;
        last = e.message;
      }
      if (Date.now() > end) throw new Error(`waitFor timed out (${last}): ${String(script).slice(0, 200)}`);
      await sleep(50);
    }
  }

  async findWindow(timeout) {
    const end = Date.now() + timeout;
    for (;;) {
      const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(this.child.pid)]).catch(
        () => ({ stdout: "" }),
      );
      const ids = stdout.split("\n").filter(Boolean);
      if (ids.length > 0) return ids[ids.length - 1];
      if (Date.now() > end) throw new Error("no visible window for the process");
      await sleep(100);
    }
  }

  // The centre of the element `selector` matches, in window coordinates, after scrolling it into
  // view. `frame` selects an iframe of the page the element lives in.
  async pointOf(selector, frame) {
    return this.evaluate(
      (sel, frameSel) => {
        let doc = document;
        let dx = 0;
        let dy = 0;
        if (frameSel) {
          const f = document.querySelector(frameSel);
          f.scrollIntoView({ block: "center" });
          const r = f.getBoundingClientRect();
          dx = r.left + f.clientLeft;
          dy = r.top + f.clientTop;
          doc = f.contentDocument;
        }
        const el = doc.querySelector(sel);
        if (!el) throw new Error(`no element ${sel}`);
        if (!frameSel) el.scrollIntoView({ block: "center" });
        const r = el.getBoundingClientRect();
        return { x: Math.round(dx + r.left + r.width / 2), y: Math.round(dy + r.top + r.height / 2) };
      },
      selector,
      frame ?? null,
    );
  }

  async xdotool(...args) {
    debug("xdotool", ...args);
    await run("xdotool", args.map(String));
  }

  // A real click through the X server: the pointer moves onto the element and the button goes
  // down and up with the modifiers held (xdotool names: ctrl, shift, alt, super, meta); `repeat`
  // 3 is a triple click.
  async click(selector, { button = 1, modifiers = [], frame, repeat = 1 } = {}) {
    const { x, y } = await this.pointOf(selector, frame);
    await this.xdotool("windowfocus", "--sync", this.window);
    // No --sync: it waits for the pointer to move, which never happens when it is already there.
    await this.xdotool("mousemove", "--window", this.window, x, y);
    const down = modifiers.flatMap((m) => ["keydown", m]);
    const up = modifiers.flatMap((m) => ["keyup", m]);
    const times = repeat > 1 ? ["--repeat", repeat, "--delay", 60] : [];
    await this.xdotool(...down, "click", ...times, button, ...up);
  }

  // Real key presses ("ctrl+a", "End", …) to the focused element.
  async key(...combos) {
    await this.xdotool("key", "--delay", 40, ...combos);
  }

  async type(text) {
    await this.xdotool("type", "--delay", 40, text);
  }

  // Ends the process: closing standard input makes the window close itself; a process that does
  // not gets SIGTERM after a while.
  async close() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.child.exitCode;
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill("SIGTERM"), 5000);
    const [code] = await this.exited;
    clearTimeout(timer);
    return code;
  }
}
