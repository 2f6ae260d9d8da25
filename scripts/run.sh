#!/usr/bin/env bash
# Sets up, builds and starts Parvel with what exists today.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh release
exec build/parvel "$@"
