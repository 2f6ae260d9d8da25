// The desktop window's own behaviour with real input: which link clicks leave the application
// for the system's default handler, new-window requests, and WebKit's editing keys. Clicks and
// keys come from xdotool under the test display; what was opened is what a stand-in default
// handler recorded. Skipped only when there is no display.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { fakeUrlHandler, hasDisplay, launchDesktop } from "../desktop_driver.mjs";
import { buildDir } from "../harness.mjs";

const skip = !hasDisplay && "no display";
const START = "parvel-app://app/";
let handler;
let desktop;

before(async () => {
  if (skip) return;
  handler = fakeUrlHandler();
  desktop = await launchDesktop("parvel-e2e-fixture", ["--desktop"], { env: handler.env });
  await desktop.waitFor("document.querySelector('#links #plain') && document.querySelector('#surface').textContent");
});
after(async () => {
  await desktop?.close();
  handler?.remove();
});

// Nothing went out for the click just made: a Ctrl-click that does go out is made next, and once
// it arrived it must be the only address recorded.
async function assertNothingOpened() {
  await sleep(300);
  assert.deepEqual(handler.opened(), []);
  await desktop.click("#plain", { modifiers: ["ctrl"] });
  assert.deepEqual(await handler.waitForOpened(1), ["https://example.com/plain"], desktop.log());
  await sleep(200);
  assert.deepEqual(handler.opened(), ["https://example.com/plain"]);
}

test("the fixture runs in the desktop window", { skip }, async () => {
  assert.equal(await desktop.evaluate("document.querySelector('#surface').textContent"), "desktop");
  assert.equal(await desktop.evaluate("location.href"), START);
});

// Each case: the link, the real click, and what is opened outside (null: nothing).
const handOff = [
  { name: "Ctrl-click on an http link opens it outside", id: "plain", click: { modifiers: ["ctrl"] }, out: "https://example.com/plain" },
  { name: "Shift-click on an http link opens it outside", id: "plain", click: { modifiers: ["shift"] }, out: "https://example.com/plain" },
  { name: "target _blank opens outside", id: "blank", click: {}, out: "https://example.com/blank" },
  { name: "mailto with target _blank goes out", id: "mail", click: {}, out: "mailto:jan@example.com" },
  { name: "tel with target _blank goes out", id: "tel", click: {}, out: "tel:+31201234567" },
  { name: "ftp with target _blank is refused", id: "ftp", click: {}, out: null },
  // The page's hand-off declines these; what remains is the view's own new-window request, and
  // a new window always goes to the system's handler, never into the application.
  { name: "the middle button is left to the view, whose new window goes out", id: "blank", click: { button: 2 }, out: "https://example.com/blank" },
  // Under X, WebKitGTK reports no key as Meta (Super is not, and Meta_L shares Alt's modifier),
  // so this one click is a DOM event.
  { name: "a Meta click is left to the view, whose new window goes out", id: "blank", synthetic: { metaKey: true }, out: "https://example.com/blank" },
  { name: "an Alt click is left to the view, whose new window goes out", id: "blank", click: { modifiers: ["alt"] }, out: "https://example.com/blank" },
  { name: "an ftp link with the middle button opens nothing", id: "ftp", click: { button: 2 }, out: null },
  { name: "a click the page already handled is left alone", id: "cancelled", click: {}, out: null },
];

for (const c of handOff) {
  test(c.name, { skip }, async () => {
    handler.clear();
    const clicks = Number(await desktop.evaluate("document.querySelector('#clicks').textContent"));
    if (c.synthetic) {
      await desktop.evaluate(
        (id, init) => document.getElementById(id).dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ...init })),
        c.id,
        c.synthetic,
      );
    } else {
      await desktop.click(`#${c.id}`, c.click);
    }
    if (c.out) {
      assert.deepEqual(await handler.waitForOpened(1), [c.out], desktop.log());
      await sleep(200);
      assert.deepEqual(handler.opened(), [c.out]);
    } else {
      await assertNothingOpened();
    }
    if (c.id === "cancelled")
      await desktop.waitFor((n) => document.querySelector("#clicks").textContent === String(n), { args: [clicks + 1] });
    // Whatever happened, the application itself stayed where it was.
    assert.equal(await desktop.evaluate("location.href"), START);
  });
}

test("an ordinary click on a link is left to the view", { skip }, async () => {
  handler.clear();
  // The last listener on the page sees whether the application took the click, and stops the
  // view from actually leaving the test page.
  await desktop.evaluate(() => {
    window.__leftToView = null;
    window.addEventListener(
      "click",
      (e) => {
        window.__leftToView = !e.defaultPrevented;
        e.preventDefault();
      },
      { once: true },
    );
  });
  await desktop.click("#plain");
  assert.equal(await desktop.waitFor("window.__leftToView !== null && String(window.__leftToView)"), "true");
  await assertNothingOpened();
});

test("window.open goes to the default handler and the main view stays", { skip }, async () => {
  handler.clear();
  await desktop.evaluate(() => {
    for (const [id, url] of [
      ["popup", "https://example.com/popup"],
      ["popup-ftp", "ftp://example.com/popup"],
      ["popup-js", "javascript:document.title='hit'"],
    ]) {
      const button = document.createElement("button");
      button.id = id;
      button.textContent = id;
      button.style.cssText = "position:fixed;bottom:8px;left:" + (8 + 120 * document.querySelectorAll(".popup-test").length) + "px";
      button.className = "popup-test";
      button.onclick = () => window.open(url, "_blank");
      document.body.append(button);
    }
  });
  await desktop.click("#popup");
  assert.deepEqual(await handler.waitForOpened(1), ["https://example.com/popup"], desktop.log());
  assert.equal(await desktop.evaluate("location.href"), START);

  // Addresses the system must not be handed are refused, as for links.
  handler.clear();
  await desktop.click("#popup-ftp");
  await desktop.click("#popup-js");
  await assertNothingOpened();
  assert.notEqual(await desktop.evaluate("document.title"), "hit");
  assert.equal(await desktop.evaluate("location.href"), START);
});

test("a frame inside the page cannot drive the application through the bridge", { skip }, async () => {
  const clicks = Number(await desktop.evaluate("document.querySelector('#clicks').textContent"));
  handler.clear();
  await desktop.evaluate(() => {
    const post = (m) => `try{window.webkit.messageHandlers.parvel.postMessage(${JSON.stringify(JSON.stringify(m))})}catch(e){}`;
    const frame = document.createElement("iframe");
    frame.id = "intruder";
    frame.src = `data:text/html,<script>${post({ t: "click", cmd: "count" })};${post({ t: "openUrl", url: "https://example.com/intruder" })}</script>`;
    frame.addEventListener("load", () => (window.__intruderRan = true));
    document.body.append(frame);
    return true;
  });
  // The frame's script has run once its load event fired. The bridge takes messages in order, so
  // the page's own click and link afterwards are the sentinels: had the intruder's been taken,
  // the count would be two ahead and its address would have gone out first.
  await desktop.waitFor(() => window.__intruderRan === true);
  await desktop.evaluate("document.getElementById('intruder').remove() || true");
  await desktop.click("#count");
  await desktop.waitFor((n) => document.querySelector("#clicks").textContent === String(n), { args: [clicks + 1] });
  assert.equal(Number(await desktop.evaluate("document.querySelector('#clicks').textContent")), clicks + 1);
  await desktop.click("#plain", { modifiers: ["ctrl"] });
  assert.deepEqual(await handler.waitForOpened(1), ["https://example.com/plain"], desktop.log());
});

test("the window is titled as the interface names itself", { skip }, async () => {
  const windowName = async () => (await promisify(execFile)("xdotool", ["getwindowname", desktop.window])).stdout.trim();
  assert.equal(await windowName(), "Parvel");
  const waitForName = async (want) => {
    const end = Date.now() + 5000;
    while ((await windowName()) !== want) {
      if (Date.now() > end) throw new Error(`window title ${JSON.stringify(await windowName())}, wanted ${want}`);
      await sleep(50);
    }
  };
  await desktop.evaluate("document.title = '(3) Parvel'");
  await waitForName("(3) Parvel");
  await desktop.evaluate("document.title = 'Parvel'");
  await waitForName("Parvel");
});

test("a reload starts a fresh run that answers clicks, and a busy old run never reaches it", { skip }, async () => {
  const clicks = () => desktop.evaluate("document.querySelector('#clicks').textContent");
  await desktop.click("#count");
  await desktop.waitFor("Number(document.querySelector('#clicks').textContent) > 0");
  // The fixture re-renders every 25 ms: patches are always on their way during the reload.
  await desktop.evaluate(() => {
    setTimeout(() => location.reload(), 0);
    return true;
  });
  await desktop.waitFor("document.readyState === 'complete' && document.querySelector('#clicks')?.textContent === '0'");
  await desktop.click("#count");
  await desktop.waitFor("document.querySelector('#clicks').textContent === '1'");
  assert.equal(await clicks(), "1");
  assert.equal(await desktop.evaluate("location.href"), START);
});

test("select all, copy, paste and undo work in a text field", { skip }, async () => {
  await desktop.click("#note");
  await desktop.key("ctrl+a", "BackSpace");
  await desktop.type("abc");
  await desktop.waitFor("document.querySelector('#echo').textContent === 'abc'");
  await desktop.key("ctrl+a", "ctrl+c", "End", "ctrl+v");
  await desktop.waitFor("document.querySelector('#note').value === 'abcabc'");
  // Select all covers the whole field: typing replaces it.
  await desktop.key("ctrl+a");
  await desktop.type("z");
  await desktop.waitFor("document.querySelector('#echo').textContent === 'z'").catch(async (e) => { throw new Error(e.message + ' value=' + await desktop.evaluate("document.querySelector('#note').value")); });
  assert.equal(await desktop.evaluate("document.querySelector('#note').value"), "z");
  // The clipboard still holds what was copied.
  await desktop.key("ctrl+v");
  await desktop.waitFor("document.querySelector('#echo').textContent === 'zabc'");
  // Undo takes the paste back, redo brings it again.
  await desktop.key("ctrl+z");
  await desktop.waitFor("document.querySelector('#echo').textContent === 'z'");
  await desktop.key("ctrl+shift+z");
  await desktop.waitFor("document.querySelector('#echo').textContent === 'zabc'");
});

test("the automation channel refuses malformed commands and keeps going", { skip }, async () => {
  await assert.rejects(desktop.request("throw new Error('kapot')"), /kapot/);
  assert.equal(await desktop.evaluate("1 + 1"), 2);
  assert.deepEqual(await desktop.evaluate("Promise.resolve({ a: [1, 'b'] })"), { a: [1, "b"] });
  assert.equal(await desktop.evaluate("undefined"), null);
  desktop.unclaimed.length = 0;
  desktop.send("geen json");
  desktop.send(JSON.stringify({ id: "x" }));
  desktop.send(JSON.stringify({ id: "y", eval: 42 }));
  assert.equal(await desktop.evaluate("'nog steeds'"), "nog steeds");
  assert.deepEqual(desktop.unclaimed, [
    { id: null, ok: false, error: "commando is geen JSON-object" },
    { id: "x", ok: false, error: 'commando mist "eval"' },
    { id: "y", ok: false, error: 'commando mist "eval"' },
  ]);
});

test("without a display the automation channel refuses to start instead of serving", async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  await assert.rejects(promisify(execFile)(path.join(buildDir, "parvel"), ["--automation"], { env, timeout: 20_000 }), (e) => {
    assert.equal(e.code, 1);
    assert.match(e.stderr, /--automation heeft een beeldscherm nodig/);
    return true;
  });
});
