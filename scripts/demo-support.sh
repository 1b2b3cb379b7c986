# Sourced by the demo scripts: install, build (its progress shows as it
# goes), and a simulator on 127.0.0.1 that ends with the script.
# demo_name and unit_port are set by the script that sources this.

demo_build() {
  bash scripts/install-deps.sh
  echo "$demo_name: building (the first build takes a few minutes)"
  bash scripts/build.sh
  build_dir=${BUILD_DIR:-build}
}

# Starts zrsim with the given arguments; sim holds its process id.
demo_start_simulator() {
  "$build_dir/simulator/zrsim" --listen 127.0.0.1 --port "$unit_port" "$@" &
  sim=$!
  sleep 0.3
  if ! kill -0 "$sim" 2>/dev/null; then
    echo "$demo_name: the simulator did not start (is port $unit_port in use?)" >&2
    exit 1
  fi
}

demo_stop_simulator() {
  [ -n "${sim:-}" ] || return 0
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
