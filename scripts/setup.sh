#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Parvel need, as listed in
# scripts/packages/*.txt (one package a line, "#" starts a comment), and the npm packages of
# the folders that have a package.json. Idempotent: a second run only checks.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(cat scripts/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

# apt_install REASON PACKAGE…: installs as root, or says clearly why it cannot.
apt_install() {
    local reason=$1
    shift
    if [ "$(id -u)" -ne 0 ]; then
        echo "[parvel] setup: $reason and installing them needs root: $*" >&2
        exit 1
    fi
    echo "[parvel] setup: installing $*"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
    apt_install "these packages are missing" "${missing[@]}"
fi

# Node.js for the interface build and the browser tests: Debian's, when none is installed.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    apt_install "node and npm are missing" nodejs npm
fi

# npm packages: only from the lock files, only when something is missing.
for dir in assets e2e; do
    if [ -f "$dir/package.json" ]; then
        if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
            echo "[parvel] setup: npm packages in $dir/"
            (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && touch node_modules)
        fi
    fi
done
