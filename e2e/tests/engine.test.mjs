// The engine end to end in a real browser: clicks round-trip to C++, fields survive constant
// re-rendering, engine edits land without moving the caret, keys are matched in the page, and
// a drawing failure shows the error card until "Herladen" starts a fresh run.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, openPage, startServer } from "../harness.mjs";

let server;
let browser;
before(async () => {
  server = await startServer("parvel-e2e-fixture");
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

const text = (page, selector) => page.locator(selector).textContent();

test("a click goes to C++ and the page is patched", async () => {
  const { page, errors } = await openPage(browser, server.address);
  await page.waitForSelector("#count");
  for (const expected of ["1", "2", "3"]) {
    await page.click("#count");
    await page.waitForFunction((n) => document.querySelector("#clicks").textContent === n, expected);
  }
  assert.equal(await text(page, "#surface"), "browser");
  assert.deepEqual(errors, []);
});

test("typing while the engine keeps re-rendering keeps the text and the caret", async () => {
  const { page } = await openPage(browser, server.address);
  const field = page.locator("#note");
  await field.click();
  const ticksBefore = Number(await text(page, "#ticks"));
  await page.keyboard.type("Hallo wereld, dit is Parvel", { delay: 15 });
  // Move into the middle and type there: a patch must not throw the caret to the end.
  for (let i = 0; i < 6; i++) await page.keyboard.press("ArrowLeft");
  await page.keyboard.type("XY", { delay: 15 });
  await page.waitForFunction(() => document.querySelector("#echo").textContent.includes("XY"));
  const ticksAfter = Number(await text(page, "#ticks"));
  assert.ok(ticksAfter > ticksBefore + 5, `the engine re-rendered while typing (${ticksBefore} → ${ticksAfter})`);
  assert.equal(await field.inputValue(), "Hallo wereld, dit is XYParvel");
  assert.equal(await page.evaluate(() => document.activeElement.id), "note");
  assert.deepEqual(await page.evaluate(() => [document.querySelector("#note").selectionStart,
                                              document.querySelector("#note").selectionEnd]), [23, 23]);
  assert.equal(await text(page, "#echo"), "Hallo wereld, dit is XYParvel");
});

test("an engine edit replaces the field text in place and keeps the field's undo", async () => {
  const { page } = await openPage(browser, server.address);
  await page.locator("#note").click();
  await page.keyboard.type("zachtjes", { delay: 10 });
  await page.waitForFunction(() => document.querySelector("#echo").textContent === "zachtjes");
  // Keep focus in the field: the button is pressed from the keyboard-free path.
  await page.evaluate(() => document.querySelector("#shout").dispatchEvent(new MouseEvent("click", { bubbles: true })));
  await page.waitForFunction(() => document.querySelector("#note").value === "ZACHTJES");
  await page.waitForFunction(() => document.querySelector("#echo").textContent === "ZACHTJES");
  assert.equal(await page.evaluate(() => document.querySelector("#note").selectionStart), 8);
  await page.keyboard.press("Control+z");
  await page.waitForFunction(() => document.querySelector("#note").value === "zachtjes");
});

test("keys are matched in the page: bindings, sequences, field rules and declines", async () => {
  const { page } = await openPage(browser, server.address);
  await page.waitForSelector("#keys");
  await page.keyboard.press("Control+k");
  await page.waitForFunction(() => document.querySelector("#keys").textContent === "1");

  await page.keyboard.press("g");
  await page.keyboard.press("i");
  await page.waitForFunction(() => document.querySelector("#last-key").textContent === "goto inbox");

  // Inside a field plain letters are typing, not shortcuts; Mod+k still works; Enter is the
  // field's own rule.
  await page.locator("#note").click();
  await page.keyboard.type("gi");
  await page.keyboard.press("Control+k");
  await page.waitForFunction(() => document.querySelector("#keys").textContent === "2");
  assert.equal(await page.locator("#note").inputValue(), "gi");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.querySelector("#last-key").textContent === "note-enter");

  // Without a bulk selection "Delete" declines: the key keeps its default and nothing is sent.
  await page.locator("#note").press("Escape");
  await page.evaluate(() => document.activeElement.blur());
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false);
  // A key that goes out after it proves nothing was sent for the declined one.
  await page.keyboard.press("Control+k");
  await page.waitForFunction(() => document.querySelector("#keys").textContent === "3");
  assert.equal(await text(page, "#last-key"), "note-enter");
});

test("with a bulk selection the same key is taken", async () => {
  const { page } = await openPage(browser, `${server.address}?bulk=1`);
  await page.waitForSelector("#keys");
  const prevented = await page.evaluate(() => {
    const e = new KeyboardEvent("keydown", { key: "Delete", bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, true);
  await page.waitForFunction(() => document.querySelector("#last-key").textContent === "bulk-delete");
});

test("a drawing failure shows the error card and Herladen starts a fresh run", async () => {
  const { page } = await openPage(browser, `${server.address}?view=inbox#x`);
  await page.click("#count");
  await page.waitForFunction(() => document.querySelector("#clicks").textContent === "1");
  await page.click("#boom");
  const card = page.locator(".error-card");
  await card.waitFor();
  assert.equal(await card.locator("h1").textContent(), "Parvel liep tegen een fout aan");
  assert.equal(await card.locator("p").textContent(),
               "De pagina kan niet worden getoond. Vaak helpt het om opnieuw te laden.");
  const block = card.locator("pre");
  assert.equal(await block.textContent(), "Kan rij 17 niet tekenen: onderwerp ontbreekt");
  const style = await block.evaluate((el) => {
    const s = getComputedStyle(el);
    return { maxHeight: s.maxHeight, overflow: s.overflowY, font: s.fontFamily };
  });
  assert.equal(style.maxHeight, "200px");
  assert.equal(style.overflow, "auto");
  assert.match(style.font, /JetBrains Mono|monospace/);
  assert.equal(await page.locator("#count").count(), 0, "the whole window shows the card");

  await card.getByRole("button", { name: "Herladen" }).click();
  await page.waitForSelector("#count");
  assert.equal(await text(page, "#clicks"), "0", "a fresh run starts with fresh state");
  assert.equal(await text(page, "#address"), "/?view=inbox#x", "the run starts with the page's address");
});

test("hovering reports once after the delay; passing over quickly reports nothing", async () => {
  const { page, errors } = await openPage(browser, server.address);
  await page.waitForSelector("#r1");
  const centre = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  const [r1, r2] = [await centre("#r1"), await centre("#r2")];
  // Rest on r1, move onto its text (a child: still the same hover), then pass r2 and leave.
  await page.mouse.move(...r1);
  await page.waitForFunction(() => document.querySelector("#hover-log").textContent === "in r1");
  await page.mouse.move(r1[0] - 30, r1[1]);
  await page.waitForTimeout(400);
  assert.equal(await text(page, "#hover-log"), "in r1");
  // Straight over r2 and out again: any pause here would only measure how busy the machine is.
  await page.mouse.move(...r2);
  await page.mouse.move(5, 5);
  await page.waitForFunction(() => document.querySelector("#hover-log").textContent === "in r1,out r1");
  await page.waitForTimeout(400);
  assert.equal(await text(page, "#hover-log"), "in r1,out r1");
  assert.deepEqual(errors, []);
});

test("a floating element closes on a press outside, Escape, resizing and scrolling, not its trigger", async () => {
  const { page, errors } = await openPage(browser, server.address);
  await page.waitForSelector("#menu-open");
  const open = async () => {
    await page.click("#menu-open");
    await page.waitForSelector("#menu");
  };
  const closedWith = (log) =>
    page.waitForFunction((l) => !document.querySelector("#menu") && document.querySelector("#dismiss-log").textContent === l, log);

  await open();
  // Presses and scrolling inside it keep it open.
  await page.click("#menu-inside");
  await page.locator("#menu").evaluate((m) => (m.scrollTop = 50));
  await page.waitForTimeout(200);
  assert.ok(await page.locator("#menu").isVisible());
  await page.click("#count");
  await closedWith("outside");

  // The trigger toggles it by itself, and is no outside press.
  await open();
  await page.click("#menu-open");
  await page.waitForSelector("#menu", { state: "detached" });
  assert.equal(await text(page, "#dismiss-log"), "outside");

  // A dialog opened above it takes Escape and presses first; the floating element stays.
  await open();
  await page.click("#menu-ask");
  await page.waitForSelector(".dialog");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".dialog", { state: "detached" });
  await page.waitForFunction(() => document.querySelector("#dismiss-log").textContent === "outside,dialog-closed");
  assert.ok(await page.locator("#menu").isVisible());

  await page.keyboard.press("Escape");
  await closedWith("outside,dialog-closed,esc");

  await open();
  await page.setViewportSize({ width: 900, height: 600 });
  await closedWith("outside,dialog-closed,esc,resize");

  await open();
  await page.evaluate(() => {
    document.body.style.minHeight = "3000px";
    window.scrollTo(0, 40);
  });
  await closedWith("outside,dialog-closed,esc,resize,scroll");
  assert.deepEqual(errors, []);
});

test("a floating element opens below its trigger, or above it without room, inside the window", async () => {
  const { page, errors } = await openPage(browser, server.address);
  await page.waitForSelector("#menu-open");
  const boxes = () =>
    page.evaluate(() => {
      const r = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
      return { trigger: r("#menu-open"), menu: r("#menu"), placed: document.querySelector("#menu").dataset.placed };
    });
  await page.click("#menu-open");
  await page.waitForSelector("#menu");
  let { trigger, menu, placed } = await boxes();
  assert.equal(placed, "below");
  assert.equal(Math.round(menu.top), Math.round(trigger.bottom + 8));
  // Centred on a trigger near the left edge would leave the window: it keeps 8 px inside.
  assert.ok(trigger.left + trigger.width / 2 - 150 < 8);
  assert.equal(Math.round(menu.left), 8);
  await page.click("#menu-open");
  await page.waitForSelector("#menu", { state: "detached" });

  // 40 px below the trigger is less than the menu's 60 px + 16: it opens above.
  await page.setViewportSize({ width: 1000, height: Math.round(trigger.bottom + 40) });
  await page.click("#menu-open");
  await page.waitForSelector("#menu");
  ({ trigger, menu, placed } = await boxes());
  assert.equal(placed, "above");
  assert.equal(Math.round(menu.bottom), Math.round(trigger.top - 8));
  assert.deepEqual(errors, []);
});

test("a sound's notes are scheduled on the audio clock; the output is made once and resumed", async () => {
  const context = await browser.newContext();
  await context.route(/fonts\.(googleapis|gstatic)\.com/, (route) => route.abort());
  // A recording stand-in for the audio output: what was scheduled, at which moments.
  await context.addInitScript(() => {
    if (sessionStorage.getItem("no-audio")) {
      window.AudioContext = class {
        constructor() {
          throw new Error("geen audio-uitgang");
        }
      };
      return;
    }
    const calls = (window.__audio = []);
    window.__outputs = 0;
    const param = (name) => ({
      setValueAtTime: (v, t) => calls.push([name, "set", v, t]),
      linearRampToValueAtTime: (v, t) => calls.push([name, "linear", v, t]),
      exponentialRampToValueAtTime: (v, t) => calls.push([name, "exp", v, t]),
    });
    window.AudioContext = class {
      constructor() {
        window.__outputs++;
        this.state = "suspended";
        this.currentTime = 10;
        this.destination = {};
      }
      async resume() {
        calls.push(["resume"]);
        this.state = "running";
      }
      createOscillator() {
        const osc = { frequency: param("frequency"), connect: (n) => n };
        osc.start = (t) => calls.push(["start", osc.type, t]);
        osc.stop = (t) => calls.push(["stop", t]);
        return osc;
      }
      createGain() {
        return { gain: param("gain"), connect: (n) => n };
      }
    };
  });
  const page = await context.newPage();
  await page.goto(server.address);
  await page.click("#chime");
  await page.waitForFunction(() => window.__audio.filter((c) => c[0] === "stop").length === 2);
  const first = await page.evaluate(() => window.__audio.splice(0));
  const at = (offset, seconds) => 10 + offset + seconds;
  assert.deepEqual(first, [
    ["resume"],
    ["frequency", "set", 440, 10],
    ["frequency", "exp", 880, at(0, 0.18)],
    ["gain", "set", 0, 10],
    ["gain", "linear", 0.16, at(0, 0.01)],
    ["gain", "exp", 0.001, at(0, 0.18)],
    ["start", "sine", 10],
    ["stop", at(0, 0.18) + 0.02],
    ["frequency", "set", 660, at(0.06, 0)],
    ["frequency", "exp", 1320, at(0.06, 0.14)],
    ["gain", "set", 0, at(0.06, 0)],
    ["gain", "linear", 0.1, at(0.06, 0.01)],
    ["gain", "exp", 0.001, at(0.06, 0.14)],
    ["start", "triangle", at(0.06, 0)],
    ["stop", at(0.06, 0.14) + 0.02],
  ]);
  // The second sound reuses the running output.
  await page.click("#chime");
  await page.waitForFunction(() => window.__audio.filter((c) => c[0] === "stop").length === 2);
  assert.equal(await page.evaluate(() => window.__outputs), 1);
  assert.equal(await page.evaluate(() => window.__audio.some((c) => c[0] === "resume")), false);

  // Without an audio output nothing plays and nothing fails.
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.evaluate(() => sessionStorage.setItem("no-audio", "1"));
  await page.reload();
  assert.equal(await page.evaluate(() => typeof window.__audio), "undefined");
  await page.click("#chime");
  await page.click("#count");
  await page.waitForFunction(() => document.querySelector("#clicks").textContent === "1");
  assert.deepEqual(errors, []);
  await context.close();
});
