#!/usr/bin/env bash
# Sets up, builds and starts Parvel: the stand-in backend on 127.0.0.1:8787 and the app (a
# window where a display exists, otherwise serve mode with its address printed). Arguments go
# to the app (e.g. `scripts/run.sh serve --port 5175`). Stopping the app stops the backend.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh release

backend_pid=
if curl -s -o /dev/null "http://127.0.0.1:8787/auth/oauth-status"; then
    echo "[parvel] a backend already answers on 127.0.0.1:8787; using it"
else
    # The backend prints the demo account's address and password when it starts.
    build/parvel-backend &
    backend_pid=$!
    trap 'kill "$backend_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 1 50); do
        curl -s -o /dev/null "http://127.0.0.1:8787/auth/oauth-status" && break
        sleep 0.1
    done
fi

# serve mode prints the address to open, with its key ("…/?key=…"); only that address lets a
# browser in. Add `--key-file FILE` to have it written to FILE for scripts.
build/parvel "$@"
