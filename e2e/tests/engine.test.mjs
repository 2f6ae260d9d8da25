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
