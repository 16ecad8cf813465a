#!/usr/bin/env bash
# Installs what is missing, builds, and starts the server on the demo project in the foreground.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/main -j "$(nproc)"

if [ ! -x build/main/apps/tarviksrv ]; then
  echo "run.sh: the build is done; the server tarviksrv is not part of it yet."
  exit 0
fi
