#!/usr/bin/env bash
# Browser tests (playwright-core driving Debian's chromium against serve mode) and the desktop
# window's tests (xdotool input, automation channel), all under a virtual display. Uses the
# release build in build/ (or PARVEL_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

export PARVEL_BUILD_DIR=${PARVEL_BUILD_DIR:-$PWD/build}
for tool in xvfb-run chromium node xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "[parvel] test-e2e: $tool ontbreekt — draai eerst scripts/setup.sh" >&2
        exit 1
    fi
done
if [ ! -d e2e/node_modules ]; then
    (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
fi
# Ninja skips what is up to date, so this is quick after a full build.
cmake --build "$PARVEL_BUILD_DIR" --target parvel parvel-backend parvel-e2e-fixture parvel-e2e-mailbody

# One test file at a time (the machine may have only two cores); Debian's Node 18 has no
# --test-concurrency, so the loop is here.
# Each file's output is also kept in PARVEL_E2E_LOG_DIR, so a caller can repeat the failures at the
# end of a long run where they are seen.
log_dir=${PARVEL_E2E_LOG_DIR:-$(mktemp -d)}
mkdir -p "$log_dir"
cd e2e
failed=()
for file in tests/*.test.mjs; do
    echo "== $file"
    log="$log_dir/$(basename "$file" .test.mjs).log"
    if ! xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-reporter=spec "$file" 2>&1 | tee "$log"; then
        failed+=("$file")
        mv "$log" "$log_dir/FAILED-$(basename "$log")"
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "[parvel] test-e2e: gefaald: ${failed[*]}" >&2
    exit 1
fi
