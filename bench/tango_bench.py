"""zrtango figures against the simulator, printed as a table. Not a test.

    /usr/bin/python3 bench/tango_bench.py BUILD_DIR [--seconds S]

Rows: the median time of an attribute read through Tango (from the device,
and from Tango's polling buffer); the server's CPU while it pushes change
events for 32 attributes at 2 Hz to 4 subscribed clients; the same with
255 simulated modules. The direct driver read to compare with is zrbench's
round trip row (bench/run.sh --only roundtrip).
"""

import os
import signal
import socket
import statistics
import subprocess
import sys
import time

import tango

CLIENTS = 4
READS = 2000
POLL_MS = 500
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Setup:
    def __init__(self, build, modules):
        self.unit_port, self.tango_port = free_port(), free_port()
        args = []
        for address, kind in modules:
            args += ["--module", "%d:%s" % (address, kind)]
        self.sim = subprocess.Popen([os.path.join(build, "simulator/zrsim"), "--port", str(self.unit_port)] + args,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        self.server = subprocess.Popen(
            [os.path.join(build, "zrtango/zrtango"), "--port", str(self.unit_port), "--tango-port",
             str(self.tango_port), "--tango-listen", "127.0.0.1", "--poll", str(POLL_MS)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = "tango://127.0.0.1:%d/zr/127-0-0-1_%d/" % (self.tango_port, self.unit_port)
        deadline = time.monotonic() + 60
        while True:
            try:
                unit = tango.DeviceProxy(self.base + "unit#dbase=no")
                if unit.state() == tango.DevState.ON:
                    self.devices = list(unit.read_attribute("ModuleDevices").value or [])
                    if len(self.devices) == len(modules):
                        break
            except tango.DevFailed:
                pass
            if time.monotonic() > deadline:
                raise SystemExit("zrtango did not come up")
            time.sleep(0.2)

    def close(self):
        for proc in (self.server, self.sim):
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=20)


def read_latency(setup, source):
    proxy = tango.DeviceProxy(setup.base + "sspd3#dbase=no")
    proxy.set_source(source)
    time.sleep(2 * POLL_MS / 1000)  # the polling buffer fills
    for _ in range(50):
        proxy.read_attribute("Voltage")
    times = []
    for _ in range(READS):
        start = time.perf_counter()
        proxy.read_attribute("Voltage")
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1e3


SUBSCRIBER = r"""
import sys, time, tango
base, seconds, devices = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
count = [0]
def got(e):
    if not e.err:
        count[0] += 1
ids = []
for name in devices:
    p = tango.DeviceProxy(base.split("/zr/")[0] + "/" + name + "#dbase=no")
    for a in p.get_attribute_list():
        if a not in ("State", "Status"):
            ids.append((p, p.subscribe_event(a, tango.EventType.CHANGE_EVENT, got)))
print(len(ids), flush=True)
time.sleep(seconds)
print(count[0], flush=True)
"""


def event_cpu(setup, seconds):
    subs = [subprocess.Popen([sys.executable, "-c", SUBSCRIBER, setup.base, str(seconds)] + setup.devices,
                             stdout=subprocess.PIPE, text=True) for _ in range(CLIENTS)]
    attributes = [int(p.stdout.readline()) for p in subs]
    start_cpu, start = cpu_seconds(setup.server.pid), time.monotonic()
    events = [int(p.stdout.readline()) for p in subs]
    used, wall = cpu_seconds(setup.server.pid) - start_cpu, time.monotonic() - start
    for p in subs:
        p.wait()
    return attributes[0], 100.0 * used / wall, sum(events) / len(events) / seconds


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    seconds = float(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 20.0
    rows = []
    # 3 SSPD modules (9 attributes each) and a temperature module (5): 32 attributes.
    setup = Setup(build, [(3, "ZR7SDM0V1"), (4, "ZR7SDM0V1"), (5, "ZR7SDM0V1"), (12, "ZR7TDM0V1")])
    try:
        rows.append(("attribute read via Tango, from the device (median)", "%.3f ms" % read_latency(
            setup, tango.DevSource.DEV)))
        rows.append(("attribute read via Tango, polling buffer (median)", "%.3f ms" % read_latency(
            setup, tango.DevSource.CACHE)))
        n, cpu, rate = event_cpu(setup, seconds)
        rows.append(("server CPU, %d attributes, %d clients subscribed" % (n, CLIENTS), "%.2f %% of a core" % cpu))
        rows.append(("  change events each client received", "%.0f /s" % rate))
    finally:
        setup.close()
    modules = [(a, "ZR7SDM0V1" if a % 2 else "ZR7TDM0V1") for a in range(255)]
    setup = Setup(build, modules)
    try:
        n, cpu, rate = event_cpu(setup, seconds)
        rows.append(("server CPU, 255 modules, %d attributes, %d clients" % (n, CLIENTS), "%.2f %% of a core" % cpu))
        rows.append(("  change events each client received", "%.0f /s" % rate))
    finally:
        setup.close()
    width = max(len(r[0]) for r in rows)
    for name, value in rows:
        print("%-*s  %s" % (width, name, value))


if __name__ == "__main__":
    main()
