#!/usr/bin/env bash
# Renders the brand images and icons from the SVG sources into assets/public/.
# Needs rsvg-convert (librsvg2-bin) and python3; run it after changing a source and commit the PNGs.
set -euo pipefail
cd "$(dirname "$0")"
out=../public
mark() { rsvg-convert -w "$1" -h "$1" parvel-mark.svg -o "$2"; }
for s in 16 32 48; do mark $s $out/favicon-$s.png; done
mark 180 $out/apple-touch-icon.png
mark 192 $out/icon-192.png
mark 512 $out/icon-512.png
mark 1024 $out/parvel-app-icon.png
mark 256 $out/parvel-logo-icon-trimmed.png
rsvg-convert -w 320 -h 320 -a parvel-mark.svg -o $out/parvel-logo.png
rsvg-convert -w 480 parvel-wordmark-dark.svg -o $out/parvel-logo-full-trimmed.png
rsvg-convert -w 480 parvel-wordmark-light.svg -o $out/parvel-logo-nav-trimmed.png
# The untrimmed versions carry a margin of a fifth of the height around the word mark.
sed 's/viewBox="0 0 760 200" width="760" height="200"/viewBox="-40 -40 840 280" width="840" height="280"/' \
    parvel-wordmark-dark.svg > /tmp/parvel-full.svg
rsvg-convert -w 528 /tmp/parvel-full.svg -o $out/parvel-logo-full.png
sed 's/viewBox="0 0 760 200" width="760" height="200"/viewBox="-40 -40 840 280" width="840" height="280"/' \
    parvel-wordmark-light.svg > /tmp/parvel-nav.svg
rsvg-convert -w 528 /tmp/parvel-nav.svg -o $out/parvel-logo-nav.png
# favicon.ico: the 16, 32 and 48 pixel PNGs in one icon file (PNG entries are valid in ICO).
python3 - $out <<'PY'
import struct, sys, os
out = sys.argv[1]
images = [open(os.path.join(out, f"favicon-{s}.png"), "rb").read() for s in (16, 32, 48)]
header = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
entries = b""
for size, data in zip((16, 32, 48), images):
    entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(os.path.join(out, "favicon.ico"), "wb").write(header + entries + b"".join(images))
PY
