#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulator on 127.0.0.1:9876 and
# the lab workbench connected to it. Closing the workbench ends the simulator.
# Arguments go to the simulator (e.g. --fault silent@3).
set -euo pipefail
cd "$(dirname "$0")/.."
demo_name=demo-lab
unit_port=9876
source scripts/demo-support.sh
demo_build
trap demo_stop_simulator EXIT
demo_start_simulator "$@"
"$build_dir/zrlab/zrlab" --host 127.0.0.1 --port "$unit_port"
