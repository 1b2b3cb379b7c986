#!/usr/bin/env bash
# Starts the simulator and the panel under Xvfb, opens each page and saves a
# picture of each into docs/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs}
bash scripts/install-deps.sh --screenshots
bash scripts/build.sh >/dev/null
build_dir=${BUILD_DIR:-build}
# An address of its own, so that a running demo on 127.0.0.1 is not disturbed.
address=127.0.0.9

"$build_dir/simulator/zrsim" --listen "$address" --seed 7 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
sleep 0.3
xvfb-run -a -s "-screen 0 1280x800x24" "$build_dir/scripts/zrshots/zrshots" "$address" "$out"
# The workbench's pictures, against a simulated unit of the tool's own.
xvfb-run -a -s "-screen 0 1600x1100x24" "$build_dir/scripts/zrlabshots/zrlabshots" "$out"
