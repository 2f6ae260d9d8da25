// The desktop window under a virtual display: its size, its minimum size, and a snapshot of a
// rendered interface. Skipped only when no display is there (scripts/test-e2e.sh provides one).
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { inflateSync } from "node:zlib";
import { buildDir } from "../harness.mjs";

const run = promisify(execFile);
const noDisplay = !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY;

// Width, height and the inflated pixel rows of a PNG.
function readPng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString(), "PNG");
  let offset = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString();
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
    }
    if (type === "IDAT") data.push(body);
    offset += 12 + length;
  }
  return { width, height, pixels: inflateSync(Buffer.concat(data)) };
}

async function snapshot(extraArgs = []) {
  const dir = await mkdtemp(path.join(tmpdir(), "parvel-snapshot-"));
  const file = path.join(dir, "window.png");
  await run(path.join(buildDir, "parvel"), ["--snapshot", file, ...extraArgs], { timeout: 90_000 });
  return readPng(await readFile(file));
}

test("the window opens at 1280 × 832 with the interface drawn", { skip: noDisplay && "no display" }, async () => {
  const png = await snapshot();
  assert.deepEqual([png.width, png.height], [1280, 832]);
  // A blank window inflates to a handful of byte values; the logo and text bring many more.
  const distinct = new Set(png.pixels).size;
  assert.ok(distinct > 64, `the snapshot shows more than a blank background (${distinct} byte values)`);
});

test("the window refuses to be smaller than 900 × 600", { skip: noDisplay && "no display" }, async () => {
  const png = await snapshot(["--size", "640x400"]);
  assert.ok(png.width >= 900 && png.height >= 600, `${png.width} × ${png.height}`);
});

test("a bad option is refused with a message", async () => {
  await assert.rejects(run(path.join(buildDir, "parvel"), ["--size", "groot"]), (e) => {
    assert.equal(e.code, 2);
    assert.match(e.stderr, /ongeldige venstergrootte: groot/);
    return true;
  });
});

test("--version names the version updates are compared against", async () => {
  const { stdout } = await run(path.join(buildDir, "parvel"), ["--version"]);
  assert.equal(stdout, "parvel 0.4.0\n");
});
