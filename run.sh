#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on the demo project in the foreground.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/main -j "$(nproc)"

DEMO="$(pwd)/examples/demo"
echo "run.sh: starting tarviksrv on $DEMO (Ctrl+C stops it)"
echo "run.sh: logs are written to $DEMO (log_service.txt, error_s.log and the others)"
echo "run.sh: archive in $DEMO/archive.db (SQLite); web client http://127.0.0.1:8080/, diagnostic pages http://127.0.0.1:8081/"
exec build/main/apps/tarviksrv --dir "$DEMO"
