#!/usr/bin/env bash
# Configures and builds one flavour: "release" into build/, "sanitize" (ASan + UBSan) into
# build-sanitize/. Reuses an existing configuration so repeated builds only compile what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-release}
case "$flavour" in
    release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPARVEL_SANITIZE=OFF) ;;
    # Line tables are all a sanitizer report needs; full debug information only slows the
    # compiler and the linker.
    sanitize) dir=build-sanitize; flags=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1"
                                         "-DCMAKE_C_FLAGS_DEBUG=-g1" -DPARVEL_SANITIZE=ON
                                         -DPARVEL_BENCH=OFF) ;;
    *) echo "usage: scripts/build.sh [release|sanitize]" >&2; exit 2 ;;
esac

# The compiler cache must accept the precompiled header and ignore the checkout's location, or
# it never hits (every object counted "could not use precompiled header").
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=1

if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "$(nproc)"
