#!/usr/bin/env bash
# Runs every test: set-up, the release build with its unit tests, the same tests under
# AddressSanitizer + UndefinedBehaviorSanitizer, then the browser and desktop tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "== release build and unit tests"
bash scripts/build.sh release
(cd build && ctest --output-on-failure --timeout 300 -j"$(nproc)")

echo "== sanitizer build and unit tests"
bash scripts/build.sh sanitize
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS=suppressions=$PWD/../tests/lsan-suppressions.txt \
    ctest --output-on-failure --timeout 600 -j"$(nproc)")

if [ -x scripts/test-e2e.sh ]; then
    echo "== browser and desktop tests"
    bash scripts/test-e2e.sh
fi
