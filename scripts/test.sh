#!/usr/bin/env bash
# Runs every test: set-up, the release build with its unit tests, the browser and desktop tests,
# and the unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== release build and unit tests"
bash scripts/build.sh release
(cd build && ctest --output-on-failure --timeout 300 -j"$(nproc)")

# The browser and desktop tests mostly wait on the browser, the window and timers; the sanitizer
# build runs meanwhile on what the processor has left, at low priority so the tests keep their
# pace. Its unit tests run after both.
echo "== browser and desktop tests, with the sanitizer build in the background"
sanitize_log=$(mktemp)
nice -n 15 bash scripts/build.sh sanitize >"$sanitize_log" 2>&1 &
sanitize_build=$!
e2e_status=0
e2e_logs=$(mktemp -d)
PARVEL_E2E_LOG_DIR=$e2e_logs bash scripts/test-e2e.sh || e2e_status=$?

echo "== sanitizer build"
if ! wait "$sanitize_build"; then
    tail -n 200 "$sanitize_log"
    echo "[parvel] test: de sanitizer-build faalde" >&2
    exit 1
fi
tail -n 3 "$sanitize_log"

echo "== sanitizer unit tests"
sanitize_status=0
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/../tests/lsan-suppressions.txt \
    ctest --output-on-failure --timeout 600 -j"$(nproc)") || sanitize_status=$?

if [ "$e2e_status" -ne 0 ]; then
    # Repeated here: the sanitizer output above would otherwise bury them.
    for log in "$e2e_logs"/FAILED-*.log; do
        [ -e "$log" ] || continue
        echo "== gefaald: ${log#"$e2e_logs"/FAILED-}"
        grep -v -E '^\s*(✔|▶)' "$log" | tail -n 120
    done
    echo "[parvel] test: browser- of desktoptests faalden (zie hierboven)" >&2
fi
if [ "$sanitize_status" -ne 0 ]; then
    echo "[parvel] test: unit tests onder de sanitizers faalden (zie hierboven)" >&2
fi
[ "$e2e_status" -eq 0 ] && [ "$sanitize_status" -eq 0 ]
