#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulator on 127.0.0.1:9876 and
# the panel beside it. Closing the panel ends the simulator. Arguments go to
# the simulator (e.g. -v, or --fault silent@3).
set -euo pipefail
cd "$(dirname "$0")/.."
demo_name=demo
unit_port=9876
source scripts/demo-support.sh
demo_build
trap demo_stop_simulator EXIT
demo_start_simulator "$@"
"$build_dir/app/zrpanel"
