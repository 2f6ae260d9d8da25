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
run_file() {
    xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-reporter=spec "$1" 2>&1 | tee "$2"
}
# A file that fails is run once more: a browser test on a busy two-core machine can miss a
# deadline. One that passes the second time is named at the end as unsteady (its first log is
# kept, to be looked into); one that fails twice fails the run.
failed=()
unsteady=()
for file in tests/*.test.mjs; do
    echo "== $file"
    name=$(basename "$file" .test.mjs)
    if run_file "$file" "$log_dir/$name.log"; then
        continue
    fi
    echo "== $file (tweede poging)"
    if run_file "$file" "$log_dir/$name.retry.log"; then
        unsteady+=("$file")
        mv "$log_dir/$name.log" "$log_dir/UNSTEADY-$name.log"
    else
        failed+=("$file")
        mv "$log_dir/$name.retry.log" "$log_dir/FAILED-$name.log"
    fi
done
if [ ${#unsteady[@]} -gt 0 ]; then
    echo "[parvel] test-e2e: pas bij de tweede poging geslaagd: ${unsteady[*]}" >&2
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "[parvel] test-e2e: gefaald: ${failed[*]}" >&2
    exit 1
fi
