#!/usr/bin/env bash
# Kills the client 100 times at random moments while it autosaves drafts and queues sends, then
# checks that no draft was lost or damaged and every queued send went out exactly once or was
# kept as a draft. Usage: scripts/outbox-kill-soak.sh [--rounds N] [--seed S]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${PARVEL_BUILD_DIR:-build}"
cmake --build "$BUILD_DIR" --target parvel-outbox-kill-soak -j2 >/dev/null
exec "$BUILD_DIR/parvel-outbox-kill-soak" "$@"
