#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulator on 127.0.0.1:9876 and
# the lab workbench connected to it. Closing the workbench ends the simulator.
# Arguments go to the simulator (e.g. --fault silent@3).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
build_dir=${BUILD_DIR:-build}

"$build_dir/simulator/zrsim" --listen 127.0.0.1 --port 9876 "$@" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
sleep 0.3
if ! kill -0 "$sim" 2>/dev/null; then
  echo "demo-lab: the simulator did not start (is port 9876 in use?)" >&2
  exit 1
fi
"$build_dir/zrlab/zrlab" --host 127.0.0.1 --port 9876
