#!/usr/bin/env bash
# Configures and builds one flavour: "release" into build/, "sanitize" (ASan + UBSan) into
# build-sanitize/. Reuses an existing configuration so repeated builds only compile what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
case "$flavour" in
    release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEL_SANITIZE=OFF) ;;
    sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug -DPARVEL_SANITIZE=ON -DPARVEL_BENCH=OFF) ;;
    *) echo "usage: scripts/build.sh [release|sanitize]" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)"
