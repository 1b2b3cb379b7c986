"""zrtango in each of its database modes: none (Tango's -nodb), Tango's file
database, and the central database of scripts/tango-db.sh (MariaDB and
DataBaseds in a temporary folder of this run, on free ports).

Run by ctest: test_zrtango_db.py ZRSIM ZRTANGO TANGO_DB_SCRIPT.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tango  # Debian's python3-tango, which /usr/bin/python3 loads

import test_zrtango as base  # its free ports and waits

ZRSIM = ZRTANGO = TANGO_DB = None

SETTLE_S = 20.0
# Tango's clients count a subscription lost when no heartbeat came for 10 s
# (its heartbeat period); this is three of them.
SUBSCRIPTION_S = 32.0
# Each stretch of that time must bring events: the simulated temperature
# carries noise and the poll interval is 500 ms.
WINDOW_S = 8.0
FILTER_S = 4.0
SSPD, TEMP = 3, 12


free_port = base.free_port


def wait_for(condition, what, timeout=SETTLE_S):
    return base.wait_for(condition, what, timeout)


class Served:
    """zrsim and zrtango in one database mode: "none", "file" or "central"."""

    def __init__(self, mode, work):
        self.mode = mode
        self.work = work
        self.unit_port = free_port()
        self.family = "127-0-0-1_%d" % self.unit_port
        self.processes = []
        self.tango_host = None
        self.server = self.sim = None
        self.db_dir = None

    def start(self):
        mode, work = self.mode, self.work
        self.sim = self.spawn([ZRSIM, "--port", str(self.unit_port)])
        extra = []
        if mode == "file":
            path = os.path.join(work, "zrtango.db")
            with open(path, "w") as db:
                for cls, member in (("ZrUnit", "unit"), ("ZrSspd", "sspd%d" % SSPD), ("ZrTemperature", "temp%d" % TEMP)):
                    db.write('zrtango/%s/DEVICE/%s: "zr/%s/%s"\n' % (self.family, cls, self.family, member))
            extra = ["--tango-file", path]
        if mode == "central":
            self.family = "lab%d" % self.unit_port
            self.db_dir = os.path.join(work, "tango-db")
            self.tango_host = "127.0.0.1:%d" % free_port()
            self.db_script("start", "--tango-port", self.tango_host.split(":")[1], "--listen", "127.0.0.1",
                           "--family", self.family, "--unit-host", "127.0.0.1", "--unit-port", str(self.unit_port))
            extra = ["--tango-db", "--family", self.family]
        self.tango_port = free_port()
        env = dict(os.environ)
        if self.tango_host:
            env["TANGO_HOST"] = self.tango_host
        # The central database names the unit (the unit device's Host and Port).
        if mode != "central":
            extra += ["--port", str(self.unit_port)]
        self.server_command = [ZRTANGO, "--tango-port", str(self.tango_port), "--tango-listen", "127.0.0.1"] + extra
        self.server_env = env
        self.start_server()

    def start_server(self):
        self.server = self.spawn(self.server_command, env=self.server_env, stdout=subprocess.PIPE)
        # No client before the server says it serves (Tango 9.3 serves an
        # early connection from a thread without its per-thread lock).
        line = self.server.stdout.readline().decode()
        if "serving" not in line:
            raise AssertionError("zrtango did not start in mode %s: %r" % (self.mode, line))
        threading.Thread(target=self.server.stdout.read, daemon=True).start()
        for member in ("unit", "sspd%d" % SSPD, "temp%d" % TEMP):
            wait_for(lambda: self.proxy(member).state() == tango.DevState.ON, "%s ON (%s)" % (member, self.mode))

    def restart_server(self):
        """Ends the server (it must end with 0) and starts it again on the same unit and database."""
        self.server.send_signal(signal.SIGTERM)
        self.server.wait(timeout=30)
        self.server.stdout.close()
        if self.server.returncode != 0:
            with open(self.errors_path(self.processes.index(self.server)), "rb") as err:
                raise AssertionError("zrtango (%s) ended with %d:\n%s" % (
                    self.mode, self.server.returncode, err.read().decode("utf-8", "replace")))
        self.start_server()

    def spawn(self, command, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        with open(self.errors_path(len(self.processes)), "wb") as err:
            process = subprocess.Popen(command, stderr=err, **kwargs)
        self.processes.append(process)
        return process

    def errors_path(self, index):
        return os.path.join(self.work, "%d.err" % index)

    def db_script(self, *arguments):
        done = subprocess.run(["bash", TANGO_DB, arguments[0], "--dir", self.db_dir] + list(arguments[1:]),
                              capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise AssertionError("tango-db.sh %s failed:\n%s%s" % (arguments[0], done.stdout, done.stderr))
        return done.stdout

    def name(self, member):
        """The device name a client of this mode uses, as the docs give it."""
        if self.mode == "central":
            return "tango://%s/zr/%s/%s" % (self.tango_host, self.family, member)
        return "tango://127.0.0.1:%d/zr/%s/%s#dbase=no" % (self.tango_port, self.family, member)

    def taurus_name(self, member, attribute):
        if self.mode == "central":
            return "tango://%s/zr/%s/%s/%s" % (self.tango_host, self.family, member, attribute)
        return "tango-nodb://127.0.0.1:%d/zr/%s/%s/%s" % (self.tango_port, self.family, member, attribute)

    def proxy(self, member):
        p = tango.DeviceProxy(self.name(member))
        p.set_source(tango.DevSource.DEV)
        return p

    def close(self):
        """Ends everything; returns what went wrong: a server that did not end
        with 0 (a crash, a sanitizer report) and its standard error."""
        # The server first: on its way out it switches the commutator off,
        # which wants the unit still there.
        for process in (self.server, self.sim):
            if not process:
                continue
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        if self.db_dir and os.path.isdir(self.db_dir):
            self.db_script("stop")
        if self.server and self.server.returncode != 0:
            with open(self.errors_path(self.processes.index(self.server)), "rb") as err:
                return "zrtango (%s) ended with %d:\n%s" % (self.mode, self.server.returncode,
                                                           err.read().decode("utf-8", "replace"))
        return None


MODES = ("none", "file", "central")
served = {}
work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="zrtango-db-")
    try:
        for mode in MODES:
            os.mkdir(os.path.join(work, mode))
            served[mode] = Served(mode, os.path.join(work, mode))
            served[mode].start()
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    failures = []
    try:
        for fixture in served.values():
            failures.append(fixture.close())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failures = [failure for failure in failures if failure]
    if failures:
        raise AssertionError("\n".join(failures))


class SubscriptionTest(unittest.TestCase):
    def test_change_events_keep_coming_in_every_mode(self):
        # A subscription outlives the clients' heartbeat check in each mode:
        # events keep coming in every stretch of the time, and no error event
        # (API_EventTimeout) comes.
        got = {mode: [] for mode in MODES}
        subscriptions = []
        for mode in MODES:
            device = served[mode].proxy("temp%d" % TEMP)
            event_id = device.subscribe_event(
                "Temperature", tango.EventType.CHANGE_EVENT,
                lambda e, mode=mode: got[mode].append((time.monotonic(), e.errors[0].reason if e.err else None)))
            subscriptions.append((device, event_id))
        start = time.monotonic()
        try:
            time.sleep(SUBSCRIPTION_S)
        finally:
            for device, event_id in subscriptions:
                device.unsubscribe_event(event_id)
        for mode in MODES:
            with self.subTest(mode=mode):
                errors = [reason for _, reason in got[mode] if reason]
                self.assertEqual(errors, [])
                for window in range(int(SUBSCRIPTION_S // WINDOW_S)):
                    low, high = start + window * WINDOW_S, start + (window + 1) * WINDOW_S
                    self.assertTrue(any(low <= t < high for t, _ in got[mode]),
                                    "no event between %d s and %d s" % (low - start, high - start))
                self.assertIsNone(served[mode].server.poll(), "the server ended")


class AttributeConfigTest(unittest.TestCase):
    def test_client_set_abs_change_filters_events(self):
        # With the central database the client's abs_change holds, on every
        # number a module reads: each of these moves a little at each reading,
        # sends with a small one and stays quiet with a large one. (The file
        # database takes it too, but Tango 9.3's file database leaks the
        # answer of each such write, which the sanitizer stage would report.)
        cases = [("sspd%d" % SSPD, "Counts"), ("temp%d" % TEMP, "Temperature")]
        for member, attribute in cases:
            for abs_change, quiet in (("0.000001", False), ("1000000", True)):
                with self.subTest(attribute=attribute, abs_change=abs_change):
                    device = served["central"].proxy(member)
                    config = device.get_attribute_config(attribute)
                    shipped = config.events.ch_event.abs_change
                    config.events.ch_event.abs_change = abs_change
                    device.set_attribute_config(config)
                    got = []
                    try:
                        self.assertEqual(float(device.get_attribute_config(attribute).events.ch_event.abs_change),
                                         float(abs_change))
                        event_id = device.subscribe_event(attribute, tango.EventType.CHANGE_EVENT,
                                                          lambda e: got.append(e.err))
                        try:
                            time.sleep(FILTER_S)
                        finally:
                            device.unsubscribe_event(event_id)
                    finally:
                        # The other tests subscribe with the shipped criteria.
                        config.events.ch_event.abs_change = shipped
                        device.set_attribute_config(config)
                    self.assertNotIn(True, got)
                    if quiet:
                        # The subscription's first event, and at most the first push after it.
                        self.assertLessEqual(len(got), 2, got)
                    else:
                        self.assertGreater(len(got), 4, got)

    def test_without_a_database_it_is_refused_and_the_server_lives(self):
        sspd = served["none"].proxy("sspd%d" % SSPD)
        config = sspd.get_attribute_config("Voltage")
        config.events.ch_event.abs_change = "1000"
        with self.assertRaises(tango.DevFailed) as refused:
            sspd.set_attribute_config(config)
        self.assertEqual(refused.exception.args[0].reason, "ZR_NoDatabase")
        self.assertIn("--tango-db", refused.exception.args[0].desc)
        self.assertEqual(sspd.get_attribute_config("Voltage").events.ch_event.abs_change, "0.01")
        self.assertEqual(sspd.state(), tango.DevState.ON)
        self.assertIsNone(served["none"].server.poll(), "the server ended")


class CentralDatabaseTest(unittest.TestCase):
    """What a client sets in the central database holds for the server."""

    def test_client_set_polling_outlives_a_restart(self):
        # The module devices are made once the unit has answered, after
        # Tango's start, and polled by the server: at the client's period
        # where it set one, at the server's elsewhere.
        lab = served["central"]
        member = "sspd%d" % SSPD
        sspd = lab.proxy(member)
        sspd.poll_attribute("Voltage", 250)
        try:
            lab.restart_server()
            sspd = lab.proxy(member)
            self.assertEqual(sspd.get_attribute_poll_period("Voltage"), 250)
            self.assertEqual(sspd.get_attribute_poll_period("Counts"), 500)
        finally:
            sspd.poll_attribute("Voltage", 500)

    def test_init_reads_the_properties_again(self):
        lab = served["central"]
        name = "zr/%s/sspd%d" % (lab.family, SSPD)
        db = tango.Database(*lab.tango_host.split(":"))
        sspd = lab.proxy("sspd%d" % SSPD)
        db.put_device_property(name, {"SoftHighLimit": ["1"]})
        try:
            sspd.Init()
            with self.assertRaises(tango.DevFailed) as refused:
                sspd.write_attribute("Current", 2.0)
            self.assertEqual(refused.exception.args[0].reason, "ZR_OutsideLimits")
        finally:
            db.delete_device_property(name, ["SoftHighLimit"])
            sspd.Init()


class TaurusTest(unittest.TestCase):
    def test_taurus_reads_by_the_documented_names(self):
        # The central database's names, and tango-nodb:// for the others
        # (Taurus takes "#dbase=no" on an attribute for a fragment of its own).
        names = [served[mode].taurus_name("sspd%d" % SSPD, "Current") for mode in MODES]
        script = ("import sys, taurus\n"
                  "for name in sys.argv[1:]:\n"
                  "    print(name, taurus.Attribute(name).read().rvalue.magnitude)\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TANGO_HOST=served["central"].tango_host)
        done = subprocess.run(["/usr/bin/python3", "-c", script] + names, capture_output=True, text=True,
                              timeout=120, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in names:
            self.assertIn(name + " 0.0", done.stdout)


class DatabaseScriptTest(unittest.TestCase):
    @staticmethod
    def read(lab, name):
        with open(os.path.join(lab.db_dir, name)) as f:
            return f.read()

    def test_start_again_on_a_running_folder_only_defines(self):
        lab = served["central"]
        pids = {name: self.read(lab, name) for name in ("mariadb.pid", "databaseds.pid")}
        out = lab.db_script("start", "--tango-port", lab.tango_host.split(":")[1], "--listen", "127.0.0.1",
                            "--family", lab.family, "--sspd", "40")
        self.assertIn("export TANGO_HOST=" + lab.tango_host, out)
        self.assertEqual({name: self.read(lab, name) for name in pids}, pids)
        db = tango.Database(*lab.tango_host.split(":"))
        info = db.get_device_info("zr/%s/sspd40" % lab.family)
        self.assertEqual((info.class_name, info.ds_full_name), ("ZrSspd", "zrtango/" + lab.family))
        self.assertEqual(list(db.get_device_property("zr/%s/unit" % lab.family, "Port")["Port"]),
                         [str(lab.unit_port)])


if __name__ == "__main__":
    ZRSIM, ZRTANGO, TANGO_DB = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
