#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulator on 127.0.0.1:9876 and
# the panel beside it. Closing the panel ends the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The first build takes a few minutes; its progress shows as it goes.
echo "demo: building"
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}

"$build_dir/simulator/zrsim" --listen 127.0.0.1 --port 9876 "$@" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
sleep 0.3
if ! kill -0 "$sim" 2>/dev/null; then
  echo "demo: the simulator did not start (is port 9876 in use?)" >&2
  exit 1
fi
"$build_dir/app/zrpanel"
