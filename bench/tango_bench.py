"""zrtango beside Debian's TangoTest device server, printed as a table. Not a test.

    /usr/bin/python3 bench/tango_bench.py BUILD_DIR [--short] [--rounds N] [--seconds S]

One run, everything on loopback without a Tango database:

- attribute read latency (median and p99 of every read) from 1, 4, 16 and
  64 client processes reading one scalar double at once: zrtango's SSPD
  Voltage against TangoTest's double_scalar, both polled every 500 ms, read
  from the device (DevSource.DEV) and through the polling buffer
  (CACHE_DEV); the ratio zrtango / TangoTest;
- the server's CPU per 1000 writes (zrtango's Current, TangoTest's
  double_scalar), from /proc/PID/stat, less what the server spends idle
  over as long;
- the server's CPU while 4 clients are subscribed to the change events of
  every attribute of 3 SSPD modules and a temperature module;
- 255 simulated modules: the time from the server's start until every
  device is ON, its idle CPU, and its CPU while 4 clients that set their
  own abs_change and rel_change are subscribed to the change events of
  every attribute (--short: to those they set criteria on, for time).

The cells of the read rows run in turn, rounds alternating which server
goes first, so that a change in the machine's load falls on both; a row's
ratio is the median of its rounds' ratios. Every process it starts is
stopped before it exits, also when a step fails.
"""

import argparse
import array
import multiprocessing
import os
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import tango

LOOPBACK = "127.0.0.1"
POLL_MS = 500
CLIENT_COUNTS = (1, 4, 16, 64)
SUBSCRIBERS = 4
MODULES_MANY = 255
# Reads each client makes before its cell's clock starts (connection, first calls).
WARMUP_READS = 20
# The readers of a cell start together, this long after the last is ready.
START_LEAD_S = 0.05
START_STEP_S = 0.0005
# Cell length and rounds: full run, and --short (rough figures, proof that it runs).
READ_SECONDS, READ_SECONDS_SHORT = 2.0, 0.4
ROUNDS, ROUNDS_SHORT = 3, 1
# /proc/PID/stat counts in clock ticks (10 ms): enough writes that one write's cost shows.
WRITES, WRITES_SHORT = 3000, 1000
IDLE_SECONDS, IDLE_SECONDS_SHORT = 10.0, 2.0
EVENT_SECONDS, EVENT_SECONDS_SHORT = 20.0, 2.0
# Once the device has left MOVING, what the ramp's end publishes is out within a poll interval.
WRITE_SETTLE_S = POLL_MS / 1000
# Time for a server to serve, for the readers to connect, for a device to turn ON.
START_LIMIT_S = 30.0
START_LIMIT_MANY_S = 120.0
SUBSCRIBE_LIMIT_S = 180.0
# zrtango's way out ramps the biases to 0 for up to 30 s; TangoTest sometimes
# never ends on SIGTERM, and has nothing to finish.
STOP_LIMIT_S = 40.0
TANGOTEST_STOP_LIMIT_S = 5.0
WAIT_STEP_S = 0.05
TICKS = os.sysconf("SC_CLK_TCK")
# The servers get cores of their own, the client processes the others.
SERVER_CORES = 2
MIN_CORES_TO_SPLIT = 6
CORE_LOOK_S = 0.2
TANGOTEST_CANDIDATES = ("/usr/lib/tango/TangoTest", "/usr/bin/TangoTest")
TANGOTEST_DEVICE = "sys/tg_test/1"
SSPD = "ZR7SDM0V1"
TEMPERATURE = "ZR7TDM0V1"
# Criteria the subscribers set for themselves (the shipped ones are coarser):
# Voltage at twice the simulated noise, Counts at 5 %, Current at 10 nA.
CLIENT_CRITERIA = {"Voltage": ("abs_change", "0.001"), "Counts": ("rel_change", "5"),
                   "Current": ("abs_change", "0.01")}
READ_TARGET = 1.0
WRITE_TARGET = 1.2


def free_port():
    with socket.socket() as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def busy_ticks():
    with open("/proc/stat") as f:
        rows = [line.split() for line in f if line.startswith("cpu") and line[3].isdigit()]
    # user, nice, system, irq, softirq: what other programs keep a core busy with.
    return {int(r[0][3:]): sum(int(v) for v in (r[1], r[2], r[3], r[6], r[7])) for r in rows}


def split_cores():
    """The servers' cores (the idlest few) and the clients' (the rest), or None on a small machine.

    Left to the scheduler, a client and the server thread that answers it
    share a core in some cells and not in others, and a read then takes a
    third of the time or three times as long: the medians turn bimodal. Kept
    apart, every read crosses between cores, on both servers alike."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < MIN_CORES_TO_SPLIT:
        return None
    before = busy_ticks()
    time.sleep(CORE_LOOK_S)
    after = busy_ticks()
    idlest = sorted(cores, key=lambda c: after.get(c, 0) - before.get(c, 0))
    servers = set(idlest[:SERVER_CORES])
    return servers, set(cores) - servers


def wait_for(what, limit_s, probe):
    """Calls probe until it returns something true; fails after limit_s."""
    deadline = time.monotonic() + limit_s
    while True:
        try:
            got = probe()
            if got:
                return got
        except tango.DevFailed:
            pass
        if time.monotonic() > deadline:
            raise SystemExit("tango_bench: %s within %.0f s: no" % (what, limit_s))
        time.sleep(WAIT_STEP_S)


class Processes:
    """What the bench starts, each in a session of its own; stop_all ends them all."""

    def __init__(self, folder):
        self.folder = folder
        self.running = []
        # Cores for the servers, set by main when the machine has enough.
        self.server_cores = None

    def start(self, name, args, server=False, stop_limit_s=STOP_LIMIT_S):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        cores = self.server_cores if server else None
        # Set in the child before exec, so that every thread the server makes has it.
        pin = (lambda: os.sched_setaffinity(0, cores)) if cores else None
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=pin)
        log.close()
        proc.bench_name = name
        proc.bench_stop_limit_s = stop_limit_s
        self.running.append(proc)
        return proc

    def log_tail(self, proc):
        with open(os.path.join(self.folder, proc.bench_name + ".log"), errors="replace") as f:
            return f.read()[-2000:]

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=getattr(proc, "bench_stop_limit_s", STOP_LIMIT_S))
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        if proc in self.running:
            self.running.remove(proc)

    def stop_all(self):
        # Servers first, then the simulators they talk to.
        for proc in sorted(self.running, key=lambda p: p.bench_name.startswith("zrsim")):
            self.stop(proc)


class ZrServer:
    """The simulator and zrtango on it."""

    def __init__(self, procs, build, modules, file_db=False):
        self.procs = procs
        self.unit_port, self.tango_port = free_port(), free_port()
        family = "127-0-0-1_%d" % self.unit_port
        args = [os.path.join(build, "simulator/zrsim"), "--listen", LOOPBACK, "--port", str(self.unit_port)]
        for address, kind in modules:
            args += ["--module", "%d:%s" % (address, kind)]
        self.sim = procs.start("zrsim-%d" % len(modules), args)
        wait_for("zrsim listening", START_LIMIT_S, self.sim_listens)
        database = []
        if file_db:
            # Tango 9.3 without a database dies when a client sets an attribute's
            # configuration (it writes it to the database it does not have); a
            # file database takes it. Tango wants each class declared; the
            # server makes the other devices as the unit lists them.
            path = os.path.join(procs.folder, "zrtango-%d.res" % self.unit_port)
            with open(path, "w") as f:
                for cls, device in (("ZrUnit", "unit"), ("ZrSspd", "sspd1"), ("ZrTemperature", "temp0")):
                    f.write('zrtango/%s/DEVICE/%s: "zr/%s/%s"\n' % (family, cls, family, device))
            database = ["--tango-file", path]
        self.started = time.monotonic()
        self.server = procs.start("zrtango-%d" % len(modules), [
            os.path.join(build, "zrtango/zrtango"), "--host", LOOPBACK, "--port", str(self.unit_port),
            "--tango-port", str(self.tango_port), "--tango-listen", LOOPBACK, "--poll", str(POLL_MS)] + database,
            server=True)
        self.pid = self.server.pid
        self.base = "tango://%s:%d/zr/%s/" % (LOOPBACK, self.tango_port, family)
        self.modules = len(modules)

    def sim_listens(self):
        if self.sim.poll() is not None:
            raise SystemExit("tango_bench: zrsim ended: " + self.procs.log_tail(self.sim))
        with socket.socket() as s:
            return s.connect_ex((LOOPBACK, self.unit_port)) == 0

    def url(self, device):
        return "tango://%s:%d/%s#dbase=no" % (LOOPBACK, self.tango_port, device)

    def wait_all_on(self, limit_s):
        """Every module device served and ON; returns the device names."""

        def listed():
            if self.server.poll() is not None:
                raise SystemExit("tango_bench: zrtango ended: " + self.procs.log_tail(self.server))
            unit = tango.DeviceProxy(self.base + "unit#dbase=no")
            names = list(unit.read_attribute("ModuleDevices").value or [])
            return names if unit.state() == tango.DevState.ON and len(names) == self.modules else None

        names = wait_for("zrtango serving %d modules" % self.modules, limit_s, listed)
        proxies = [tango.DeviceProxy(self.url(n)) for n in names]
        pending = list(proxies)

        def all_on():
            pending[:] = [p for p in pending if p.state() != tango.DevState.ON]
            return not pending

        wait_for("every device ON", max(1.0, limit_s - (time.monotonic() - self.started)), all_on)
        return names


class TangoTest:
    """Debian's TangoTest, started without a database on its own port."""

    def __init__(self, procs):
        binary = next((b for b in TANGOTEST_CANDIDATES if os.access(b, os.X_OK)), None)
        if not binary:
            raise SystemExit("tango_bench: no TangoTest (apt-get install tango-test): looked for "
                             + ", ".join(TANGOTEST_CANDIDATES))
        self.tango_port = free_port()
        self.server = procs.start("TangoTest", [
            binary, "test", "-ORBendPoint", "giop:tcp:%s:%d" % (LOOPBACK, self.tango_port), "-nodb", "-dlist",
            TANGOTEST_DEVICE], server=True, stop_limit_s=TANGOTEST_STOP_LIMIT_S)
        self.pid = self.server.pid
        self.procs = procs

        def pings():
            if self.server.poll() is not None:
                raise SystemExit("tango_bench: TangoTest ended: " + procs.log_tail(self.server))
            tango.DeviceProxy(self.url(TANGOTEST_DEVICE)).ping()
            return True

        wait_for("TangoTest serving", START_LIMIT_S, pings)
        tango.DeviceProxy(self.url(TANGOTEST_DEVICE)).poll_attribute("double_scalar", POLL_MS)

    def url(self, device):
        return "tango://%s:%d/%s#dbase=no" % (LOOPBACK, self.tango_port, device)


def reader(tasks, results, cores):
    """A client process: reads one attribute in a loop for each cell it is given."""
    if cores:
        os.sched_setaffinity(0, cores)
    proxies = {}
    for url, attribute, source in iter(tasks.get, None):
        try:
            proxy = proxies.get((url, source))
            if proxy is None:
                proxy = proxies[(url, source)] = tango.DeviceProxy(url)
                proxy.set_source(tango.DevSource(source))
            read = proxy.read_attribute
            for _ in range(WARMUP_READS):
                read(attribute)
        except Exception as failure:  # the parent says which cell could not run
            results.put(repr(failure))
            tasks.get()
            continue
        results.put("ready")
        start, stop = tasks.get()
        times = array.array("d")
        clock = time.monotonic
        while clock() < start:
            time.sleep(START_STEP_S)
        try:
            while True:
                begin = clock()
                read(attribute)
                end = clock()
                times.append(end - begin)
                if end >= stop:
                    break
            results.put(times.tobytes())
        except Exception as failure:
            results.put(repr(failure))


class Readers:
    def __init__(self, count, cores):
        # Spawned: a forked omniORB would share the parent's ORB threads.
        context = multiprocessing.get_context("spawn")
        self.results = context.Queue()
        self.tasks = [context.Queue() for _ in range(count)]
        self.workers = [context.Process(target=reader, args=(q, self.results, cores), daemon=True) for q in self.tasks]
        for w in self.workers:
            w.start()

    def run(self, clients, url, attribute, source, seconds):
        for q in self.tasks[:clients]:
            q.put((url, attribute, int(source)))
        failures = [got for got in (self.results.get(timeout=START_LIMIT_S) for _ in range(clients)) if got != "ready"]
        # All connected and warm: they start together.
        start = time.monotonic() + START_LEAD_S
        for q in self.tasks[:clients]:
            q.put((start, start + seconds))
        if failures:
            raise SystemExit("tango_bench: a reader of %s failed: %s" % (url, failures[0]))
        samples = array.array("d")
        for _ in range(clients):
            got = self.results.get(timeout=START_LIMIT_S + seconds)
            if isinstance(got, str):
                raise SystemExit("tango_bench: a reader of %s failed: %s" % (url, got))
            samples.frombytes(got)
        return samples

    def close(self):
        for q in self.tasks:
            q.put(None)
        for w in self.workers:
            w.join(timeout=5)
            if w.is_alive():
                w.kill()


def percentile(sorted_values, share):
    return sorted_values[min(len(sorted_values) - 1, int(share * len(sorted_values)))]


def source_checks(zr_url, tt_url):
    """Whether each server answers a read with DevSource.CACHE, i.e. from its polling buffer."""
    out = {}
    for name, url, attribute in (("zrtango", zr_url, "Voltage"), ("TangoTest", tt_url, "double_scalar")):
        proxy = tango.DeviceProxy(url)
        proxy.set_source(tango.DevSource.CACHE)
        try:
            proxy.read_attribute(attribute)
            out[name] = None
        except tango.DevFailed as failure:
            out[name] = failure.args[0].reason
    return out


def write_cpu(server, url, attribute, value, writes, idle_rate):
    """Server CPU seconds per 1000 writes of value, less the idle rate over the same time."""
    proxy = tango.DeviceProxy(url)
    proxy.write_attribute(attribute, value)
    wait_for("the device done with the first write", START_LIMIT_S, lambda: proxy.state() != tango.DevState.MOVING)
    before, start = cpu_seconds(server.pid), time.monotonic()
    for _ in range(writes):
        proxy.write_attribute(attribute, value)
    # What a write queued (zrtango's ramp) finishes after it returns.
    wait_for("the device done with the writes", START_LIMIT_S, lambda: proxy.state() != tango.DevState.MOVING)
    time.sleep(WRITE_SETTLE_S)
    used, wall = cpu_seconds(server.pid) - before, time.monotonic() - start
    return max(0.0, used - idle_rate * wall), writes


def idle_rate(server, seconds):
    before, start = cpu_seconds(server.pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(server.pid) - before) / (time.monotonic() - start)


SUBSCRIBER = r"""
import ast, os, sys, tango
criteria = ast.literal_eval(sys.argv[1]) or {}
part, parts, only_criteria = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
urls = sys.argv[5:]
count = [0]
def got(e):
    if not e.err:
        count[0] += 1
proxies = [tango.DeviceProxy(u) for u in urls]
# This client's share of the devices gets its own criteria.
for p in proxies[part::parts]:
    for name, (criterion, value) in criteria.items():
        if name in p.get_attribute_list():
            config = p.get_attribute_config(name)
            setattr(config.events.ch_event, criterion, value)
            p.set_attribute_config(config)
ids = []
for p in proxies:
    for a in p.get_attribute_list():
        if a not in ("State", "Status") and (not only_criteria or a in criteria):
            ids.append((p, p.subscribe_event(a, tango.EventType.CHANGE_EVENT, got)))
print(len(ids), flush=True)
sys.stdin.readline()
count[0] = 0
print("go", flush=True)
sys.stdin.readline()
print(count[0], flush=True)
# The count is out. Events already on their way while the subscriptions go
# find no callback, and Tango's client says so on stderr for each of them
# (thousands with 255 modules): nothing here reads them any more.
os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
for p, i in ids:
    p.unsubscribe_event(i)
# Straight out: a normal exit tears Python down under Tango's event threads.
os._exit(0)
"""


def event_cpu(procs, server, names, seconds, criteria=None, only_criteria=False):
    urls = [server.url(n) for n in names]
    subs = []
    for k in range(SUBSCRIBERS):
        args = [sys.executable, "-c", SUBSCRIBER, repr(criteria), str(k), str(SUBSCRIBERS),
                "1" if only_criteria else "0"] + urls
        subs.append(subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     start_new_session=True))
    procs.running.extend(subs)
    for p in subs:
        p.bench_name = "subscriber"
    try:
        subscribed = [readline_within(p, SUBSCRIBE_LIMIT_S) for p in subs]
        for p in subs:
            p.stdin.write("\n")
            p.stdin.flush()
        for p in subs:
            readline_within(p, START_LIMIT_S)
        before, start = cpu_seconds(server.pid), time.monotonic()
        time.sleep(seconds)
        used, wall = cpu_seconds(server.pid) - before, time.monotonic() - start
        for p in subs:
            p.stdin.write("\n")
            p.stdin.flush()
        events = [int(readline_within(p, START_LIMIT_S)) for p in subs]
        for p in subs:
            p.wait(timeout=START_LIMIT_S)
    finally:
        for p in subs:
            procs.stop(p)
    return int(subscribed[0]), used / wall, sum(events) / len(events) / wall


def readline_within(proc, limit_s):
    ready, _, _ = select.select([proc.stdout], [], [], limit_s)
    line = proc.stdout.readline() if ready else ""
    if not line:
        raise SystemExit("tango_bench: a subscriber did not answer within %.0f s" % limit_s)
    return line.strip()


def verdict(ratio, target):
    return "PASS" if ratio <= target else "MISS"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--short", action="store_true", help="a few seconds a cell: rough figures")
    parser.add_argument("--rounds", type=int, help="rounds of the read and write cells")
    parser.add_argument("--seconds", type=float, help="length of the CPU windows with subscribers")
    options = parser.parse_args()
    short = options.short
    read_s = READ_SECONDS_SHORT if short else READ_SECONDS
    rounds = options.rounds or (ROUNDS_SHORT if short else ROUNDS)
    writes = WRITES_SHORT if short else WRITES
    idle_s = IDLE_SECONDS_SHORT if short else IDLE_SECONDS
    event_s = options.seconds or (EVENT_SECONDS_SHORT if short else EVENT_SECONDS)
    for program in ("simulator/zrsim", "zrtango/zrtango"):
        if not os.access(os.path.join(options.build, program), os.X_OK):
            raise SystemExit("tango_bench: no %s in %s: build it first" % (program, options.build))

    folder = tempfile.mkdtemp(prefix="zr-tango-bench-")
    procs = Processes(folder)
    readers = None
    # A SIGTERM from outside (a CI time-out) still stops what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    began, load_before = time.monotonic(), os.getloadavg()[0]
    phases = []

    def phase(name):
        phases.append((name, time.monotonic()))
    try:
        split = split_cores()
        client_cores = None
        if split:
            procs.server_cores, client_cores = split
            # The writing client, this process, is a client too.
            os.sched_setaffinity(0, client_cores)
        readers = Readers(max(CLIENT_COUNTS), client_cores)
        phase('readers spawned')
        zr = ZrServer(procs, options.build, [(3, SSPD), (4, SSPD), (5, SSPD), (12, TEMPERATURE)])
        zr_names = zr.wait_all_on(START_LIMIT_S)
        tt = TangoTest(procs)
        zr_url, tt_url = zr.url("zr/127-0-0-1_%d/sspd3" % zr.unit_port), tt.url(TANGOTEST_DEVICE)
        # The polling buffers fill.
        time.sleep(2 * POLL_MS / 1000)
        cache = source_checks(zr_url, tt_url)

        phase('servers up')
        sources = (("device (DEV)", tango.DevSource.DEV), ("polling buffer (CACHE_DEV)", tango.DevSource.CACHE_DEV))
        samples, round_medians = {}, {}
        for r in range(rounds):
            for clients in CLIENT_COUNTS:
                for _, source in sources:
                    order = (("zr", zr_url, "Voltage"), ("tt", tt_url, "double_scalar"))
                    for who, url, attribute in (order if r % 2 == 0 else order[::-1]):
                        got = readers.run(clients, url, attribute, source, read_s)
                        samples.setdefault((who, clients, int(source)), array.array("d")).extend(got)
                        round_medians.setdefault((who, clients, int(source)), []).append(statistics.median(got))

        phase('reads')
        tt_idle = idle_rate(tt, idle_s)
        zr_idle = idle_rate(zr, idle_s)
        # The write rounds alternate too; a row is the sum of its rounds.
        spent = {"zr": [0.0, 0], "tt": [0.0, 0]}
        for r in range(rounds):
            order = (("zr", zr, zr_url, "Current", zr_idle), ("tt", tt, tt_url, "double_scalar", tt_idle))
            for who, server, url, attribute, idle in (order if r % 2 == 0 else order[::-1]):
                used, count = write_cpu(server, url, attribute, 0.0, writes, idle)
                spent[who][0] += used
                spent[who][1] += count
        zr_write, tt_write = (spent[w][0] / spent[w][1] * 1000 for w in ("zr", "tt"))
        phase('writes')
        procs.stop(tt.server)
        # 4 modules' change events at 2 Hz to 4 clients subscribed to every attribute.
        few_attributes, few_events, few_rate = event_cpu(procs, zr, zr_names, event_s)
        procs.stop(tt.server)
        phase('4-module events')
        procs.stop(zr.server)
        procs.stop(zr.sim)

        phase('stopped')
        many = ZrServer(procs, options.build,
                        [(a, SSPD if a % 2 else TEMPERATURE) for a in range(MODULES_MANY)], file_db=True)
        names = many.wait_all_on(START_LIMIT_MANY_S)
        phase('255 up')
        on_s = time.monotonic() - many.started
        time.sleep(2 * POLL_MS / 1000)
        many_idle = idle_rate(many, idle_s)
        phase('255 idle')
        attributes, many_events, rate = event_cpu(procs, many, names, event_s, CLIENT_CRITERIA, short)
        phase('255 events')
    finally:
        if readers:
            readers.close()
        procs.stop_all()
        shutil.rmtree(folder, ignore_errors=True)

    rows = [("measure", "zrtango", "TangoTest", "ratio", "target", "result")]
    for clients in CLIENT_COUNTS:
        for label, source in sources:
            z = sorted(samples[("zr", clients, int(source))])
            t = sorted(samples[("tt", clients, int(source))])
            zm, tm = statistics.median(z) * 1e3, statistics.median(t) * 1e3
            zp, tp = percentile(z, 0.99) * 1e3, percentile(t, 0.99) * 1e3
            # Each round's ratio, from medians taken side by side; the row's is
            # their median, so that one round under a burst of load does not decide.
            per_round = [a / b for a, b in zip(round_medians[("zr", clients, int(source))],
                                                round_medians[("tt", clients, int(source))])]
            ratio = statistics.median(per_round)
            spread = "rounds %.2f-%.2f, " % (min(per_round), max(per_round)) if len(per_round) > 1 else ""
            rows.append(("read, %s, %d client%s" % (label, clients, "" if clients == 1 else "s"),
                         "%.3f ms (p99 %.3f)" % (zm, zp), "%.3f ms (p99 %.3f)" % (tm, tp),
                         "%.2fx (%sp99 %.2fx)" % (ratio, spread, zp / tp), "<= %.1fx" % READ_TARGET,
                         verdict(ratio, READ_TARGET)))
    ratio = zr_write / tt_write if tt_write > 0 else float("inf")
    rows.append(("server CPU per 1000 writes (Current / double_scalar)", "%.3f s" % zr_write, "%.3f s" % tt_write,
                 "%.2fx" % ratio, "<= %.1fx" % WRITE_TARGET, verdict(ratio, WRITE_TARGET)))
    rows.append(("4 modules: CPU, %d subscribers to %d attributes" % (SUBSCRIBERS, few_attributes),
                 "%.2f %% of a core" % (100 * few_events), "%.0f events/s a client" % few_rate, "-", "-", "-"))
    rows.append(("%d modules: start until every device is ON" % MODULES_MANY, "%.2f s" % on_s, "-", "-", "-", "-"))
    rows.append(("%d modules: idle server CPU" % MODULES_MANY, "%.2f %% of a core" % (100 * many_idle),
                 "-", "-", "-", "-"))
    rows.append(("%d modules: CPU, %d subscribers to %d attributes, own criteria" % (
        MODULES_MANY, SUBSCRIBERS, attributes) + (" (--short: those with criteria)" if short else ""),
        "%.2f %% of a core" % (100 * many_events),
        "%.0f events/s a client" % rate, "-", "-", "-"))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    for name, reason in cache.items():
        if reason:
            print("note: %s refuses DevSource.CACHE (%s): its CACHE_DEV reads fall back to the device" % (
                name, reason))
    phase("stopped")
    steps = ", ".join("%s %.0f s" % (n, t - prev) for (n, t), prev in zip(phases, [began] + [t for _, t in phases]))
    print("idle server CPU: zrtango (4 modules) %.2f %%, TangoTest %.2f %% of a core; "
          "load average %.1f before, %.1f after; %.0f s" % (
              100 * zr_idle, 100 * tt_idle, load_before, os.getloadavg()[0], time.monotonic() - began))
    print("steps: " + steps)
    if split:
        print("servers on cores %s, clients on the other %d" % (
            ",".join(str(c) for c in sorted(split[0])), len(split[1])))
    else:
        print("fewer than %d cores: servers and clients where the scheduler puts them" % MIN_CORES_TO_SPLIT)


if __name__ == "__main__":
    main()
