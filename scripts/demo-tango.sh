#!/usr/bin/env bash
# Installs what is needed, builds, starts the simulator on 127.0.0.1:9876 and
# the Tango device server zrtango for it on Tango port 10000 (loopback only),
# and prints how to reach the devices from PyTango. Ctrl-C ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
demo_name=demo-tango
unit_port=9876
tango_port=${TANGO_PORT:-10000}
source scripts/demo-support.sh
demo_build

if [ ! -x "$build_dir/zrtango/zrtango" ]; then
  echo "demo-tango: the build made no $build_dir/zrtango/zrtango" >&2
  exit 1
fi

server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  demo_stop_simulator
}
trap cleanup EXIT
demo_start_simulator

"$build_dir/zrtango/zrtango" --port "$unit_port" --tango-port "$tango_port" --tango-listen 127.0.0.1 "$@" &
server=$!
sleep 1
if ! kill -0 "$server" 2>/dev/null; then
  echo "demo-tango: zrtango did not start (is port $tango_port in use?)" >&2
  exit 1
fi

base="tango://127.0.0.1:$tango_port/zr/127-0-0-1_$unit_port"
cat <<TEXT

The devices:
  $base/unit#dbase=no
  $base/sspd3#dbase=no
  $base/temp12#dbase=no

From PyTango (Debian's python3-tango, in /usr/bin/python3):

  /usr/bin/python3 -c '
import tango
sspd = tango.DeviceProxy("$base/sspd3#dbase=no")
print(sspd.state(), sspd.status())
sspd.Current = 2.5          # ramps there, within the limits
print(sspd.read_attribute("Voltage").value, "mV")
temp = tango.DeviceProxy("$base/temp12#dbase=no")
print(temp.Temperature, "K")'

Ctrl-C ends zrtango and the simulator.
TEXT
wait "$server"
