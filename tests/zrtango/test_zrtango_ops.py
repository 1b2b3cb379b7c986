"""zrtango in operation: Tango's log streams and its own options, the
reconnection after the unit's return, the writers, and Current's memorized
value written at start.

Run by ctest: test_zrtango_ops.py ZRSIM ZRTANGO. A missing server is a
failure, never a skip.
"""

import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import test_zrtango as base

tango = None

SSPD, TEMP = base.SSPD, base.TEMP
# The default longest pause between attempts to reach a lost unit, and what
# an attempt adds to it: the module list query waits 0.5 s for its answer,
# then the modules' identity and first reading.
CAP_S = 2.0
ATTEMPT_S = 0.5 + 1.0
# Away long enough that the link's own pauses (doubling to 8 s) pass the cap.
AWAY_S = 10.0
POLL_STATE_S = 0.02
# At the fixture's 10 uA/s two seconds: long enough to lose the unit on the way.
RAMP_UA = 20.0
# uA/s: a ramp to the memorized 2.5 uA takes 2.5 s.
MEMORIZED_RATE = "1"


class LoggedServer(base.Server):
    """The shared fixture, keeping every line the server writes to standard output."""

    def start_server(self, extra):
        self.server = subprocess.Popen(
            [base.ZRTANGO, "--port", str(self.unit_port), "--tango-port", str(self.tango_port),
             "--tango-listen", "127.0.0.1", "--rate", base.RATE,
             "--low", str(base.SOFT_LOW), "--high", str(base.SOFT_HIGH)] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.output = []
        # Tango's own console log (-v) may come before the line that says it serves.
        for line in self.server.stdout:
            self.output.append(line.decode("utf-8", "replace"))
            if "zrtango: serving" in self.output[-1]:
                break
        self.reader = threading.Thread(target=self.keep_output, daemon=True)
        self.reader.start()
        family = "127-0-0-1_%d" % self.unit_port
        self.base = "tango://127.0.0.1:%d/zr/%s/" % (self.tango_port, family)
        self.admin_name = "tango://127.0.0.1:%d/dserver/zrtango/%s#dbase=no" % (self.tango_port, family)

    def keep_output(self):
        for line in self.server.stdout:
            self.output.append(line.decode("utf-8", "replace"))

    def stdout_text(self):
        return "".join(self.output)

    def close(self, stop=None):
        try:
            return super().close(stop)
        finally:
            self.reader.join(timeout=10)
            self.server.stdout.close()


def file_database(port, lines):
    """Tango's file database with the fixture's devices and lines ("DEV" the SSPD device, "UNIT" the unit's)."""
    family = "127-0-0-1_%d" % port
    with tempfile.NamedTemporaryFile("w", suffix=".db", delete=False) as db:
        for cls, member in (("ZrUnit", "unit"), ("ZrSspd", "sspd%d" % SSPD), ("ZrTemperature", "temp%d" % TEMP)):
            db.write('zrtango/%s/DEVICE/%s: "zr/%s/%s"\n' % (family, cls, family, member))
        for line in lines:
            db.write(line.replace("DEV", "zr/%s/sspd%d" % (family, SSPD)).replace("UNIT", "zr/%s/unit" % family)
                     + "\n")
    return db.name


class LogStreamTest(unittest.TestCase):
    """What a lab wants in its logs goes to the device's Tango log stream and to standard error."""

    def test_events_reach_tangos_log_with_v4(self):
        srv = LoggedServer(extra=["-v4"])  # Tango's own option, passed on: every device logs to the console
        try:
            sspd = srv.proxy("sspd%d" % SSPD)
            with self.assertRaises(tango.DevFailed):
                sspd.write_attribute("Current", base.SOFT_HIGH + 1)
            # Away for longer than a ramp rides out: the ramp fails.
            sspd.write_attribute("Current", RAMP_UA)
            base.wait_for(lambda: sspd.read_attribute("Current").value > 1.0, "the ramp under way")
            srv.stop_sim()
            base.wait_for(lambda: srv.proxy("unit").state() == tango.DevState.UNKNOWN, "the unit lost")
            time.sleep(base.FailedRampTest.DEADLINE_S)
            srv.start_sim("--fault", "silent@%d" % TEMP)
            base.wait_for(lambda: sspd.state() == tango.DevState.ALARM, "the failed ramp's ALARM", timeout=20)
            base.wait_for(lambda: srv.proxy("temp%d" % TEMP).state() == tango.DevState.FAULT, "the silent module",
                          timeout=20)
            srv.stop_sim()
            srv.start_sim()
            base.wait_for(lambda: srv.proxy("temp%d" % TEMP).state() == tango.DevState.ON, "the module answering")
        finally:
            srv.close()  # Tango's console log reaches a pipe when the server ends
        family = "zr/127-0-0-1_%d/" % srv.unit_port
        # Each on the device concerned, at its level, also on standard error.
        expected = [
            ("WARN", family + "sspd%d" % SSPD, "Current refused: ZR_OutsideLimits Refused, nothing sent"),
            ("ERROR", family + "unit", "lost the unit at 127.0.0.1:%d" % srv.unit_port),
            ("ERROR", family + "sspd%d" % SSPD, "the ramp to %g uA did not reach its target" % RAMP_UA),
            ("INFO", family + "unit", "the unit at 127.0.0.1:%d is back" % srv.unit_port),
            ("WARN", family + "temp%d" % TEMP, "module %d does not answer" % TEMP),
            ("INFO", family + "temp%d" % TEMP, "module %d answers again" % TEMP),
        ]
        logged = srv.stdout_text().splitlines()
        for level, device, text in expected:
            with self.subTest(text):
                self.assertTrue([line for line in logged if level in line and device in line and text in line],
                                "no %s line of %s with %r" % (level, device, text))
                self.assertIn("zrtango: %s: %s" % (device, text), srv.errors)


class ReconnectTest(unittest.TestCase):
    """After the unit's return the devices are back within the reconnect pause's cap, never FAULT meanwhile."""

    def test_back_within_the_cap_never_fault(self):
        srv = LoggedServer()
        try:
            proxies = {member: srv.proxy(member) for member in ("unit", "sspd%d" % SSPD, "temp%d" % TEMP)}
            seen = {member: set() for member in proxies}

            def watch(until):
                while not until():
                    for member, proxy in proxies.items():
                        seen[member].add(proxy.state())
                    time.sleep(POLL_STATE_S)

            srv.stop_sim()
            away = time.monotonic()
            watch(lambda: time.monotonic() - away > AWAY_S)
            srv.start_sim()
            back = time.monotonic()
            watch(lambda: all(p.state() == tango.DevState.ON for p in proxies.values())
                  or time.monotonic() - back > 3 * AWAY_S)
            took = time.monotonic() - back
            for member, states in seen.items():
                self.assertNotIn(tango.DevState.FAULT, states, member)
            self.assertLess(took, CAP_S + ATTEMPT_S, "the devices were back after %.1f s" % took)
            self.assertEqual(proxies["unit"].read_attribute("Connection").value, "Connected")
        finally:
            srv.close()

    def test_unusable_property_stops_the_server(self):
        port = base.free_port()
        path = file_database(port, ["UNIT->ReconnectMaxPause: 100"])
        self.addCleanup(os.unlink, path)
        server = subprocess.run([base.ZRTANGO, "--port", str(port), "--tango-port", str(base.free_port()),
                                 "--tango-listen", "127.0.0.1", "--tango-file", path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(server.returncode, 2, server.stderr)
        self.assertIn("the ReconnectMaxPause property of zr/127-0-0-1_%d/unit wants milliseconds" % port,
                      server.stderr)


class WritersTest(unittest.TestCase):
    """--writers keeps the SSPD devices' writes and commands to the hosts it names; reads and Stop stay open."""

    def serve(self, writers, database):
        port = base.free_port()
        extra = ["--writers", writers]
        if database:
            path = file_database(port, [])
            self.addCleanup(os.unlink, path)
            extra += ["--tango-file", path]
        srv = LoggedServer(extra=extra, unit_port=port)
        self.addCleanup(srv.close)
        return srv, srv.proxy("sspd%d" % SSPD)

    def test_another_host_is_refused(self):
        for database in (False, True):
            with self.subTest(file_database=database):
                srv, sspd = self.serve("127.0.0.2", database)
                writes = [
                    ("Current", lambda: sspd.write_attribute("Current", 1.0)),
                    ("RampTo", lambda: sspd.command_inout("RampTo", 1.0)),
                    ("Short", lambda: sspd.write_attribute("Short", True)),
                    ("ComparatorLevel", lambda: sspd.write_attribute("ComparatorLevel", 1.0)),
                    ("ResetLatch", lambda: sspd.command_inout("ResetLatch")),
                ]
                for name, write in writes:
                    with self.assertRaises(tango.DevFailed, msg=name) as refused:
                        write()
                    error = refused.exception.args[0]
                    self.assertEqual(error.reason, "ZR_NotAWriter", name)
                    self.assertIn("this client is at 127.0.0.1", error.desc)
                    self.assertIn("add 127.0.0.1 to --writers", error.desc)
                # Reads and Stop, the safe direction, stay open.
                self.assertAlmostEqual(sspd.read_attribute("Current").value, 0.0, places=3)
                sspd.command_inout("Stop")
                time.sleep(0.5)
                self.assertEqual(srv.current_writes(), 0)
                self.assertFalse(sspd.read_attribute("Short").value)

    def test_a_writer_may_write(self):
        for writers in ("127.0.0.1", "127.0.0.2,localhost"):
            with self.subTest(writers=writers):
                srv, sspd = self.serve(writers, False)
                sspd.write_attribute("Current", 1.0)
                base.wait_for(lambda: sspd.state() == tango.DevState.ON
                              and abs(sspd.read_attribute("Current").value - 1.0) < 0.01, "ON at 1 uA")
                sspd.write_attribute("Current", 0.0)
                base.wait_for(lambda: abs(sspd.read_attribute("Current").value) < 0.01, "back at 0 uA")


class MemorizedStartTest(unittest.TestCase):
    """With WriteMemorizedCurrentAtStart the module is ramped to Current's memorized value, within the limits."""

    def serve(self, lines, rate=MEMORIZED_RATE, sspd_state=None):
        port = base.free_port()
        path = file_database(port, lines)
        self.addCleanup(os.unlink, path)
        # Slow enough that Tango's polling reads Current while the ramp runs.
        return LoggedServer(extra=["--tango-file", path, "--rate", rate], unit_port=port, sspd_state=sspd_state)

    def test_the_memorized_ramp_holds_the_module_until_stopped(self):
        # 2.5 uA take 25 s: the ramp still runs when the server is served.
        srv = self.serve(["DEV->WriteMemorizedCurrentAtStart: true", "DEV/Current->__value: 2.5"], rate="0.1",
                         sspd_state=tango.DevState.MOVING)
        try:
            sspd = srv.proxy("sspd%d" % SSPD)
            held = "the server's memorized-value ramp"
            self.assertEqual(sspd.read_attribute("Holder").value, held)
            with self.assertRaises(tango.DevFailed) as refused:
                sspd.write_attribute("Current", 1.0)
            self.assertEqual(refused.exception.args[0].reason, "ZR_Held")
            self.assertTrue(refused.exception.args[0].desc.startswith("held by " + held + ":"),
                            refused.exception.args[0].desc)
            sspd.Stop()
            self.assertEqual(sspd.read_attribute("Holder").value, "")
            sspd.write_attribute("Current", 0.0)
            base.wait_for(lambda: sspd.state() == tango.DevState.ON
                          and abs(sspd.read_attribute("Current").value) < 0.01, "ON at 0 uA", timeout=30)
        finally:
            srv.close()

    def test_memorized_value_at_start(self):
        cases = [
            ("on", ["DEV->WriteMemorizedCurrentAtStart: true", "DEV/Current->__value: 2.5"], 2.5,
             "ramping to the memorized Current 2.5 uA"),
            ("off by default", ["DEV/Current->__value: 2.5"], None, None),
            ("outside the soft limits", ["DEV->WriteMemorizedCurrentAtStart: true", "DEV/Current->__value: 30"],
             None, "ZR_OutsideLimits"),
            ("not a flag", ["DEV->WriteMemorizedCurrentAtStart: yes", "DEV/Current->__value: 2.5"], None,
             "wants true or false"),
        ]
        for name, lines, target, logged in cases:
            with self.subTest(name):
                srv = self.serve(lines)
                try:
                    sspd = srv.proxy("sspd%d" % SSPD)
                    if target is None:
                        time.sleep(1.5)  # a ramp would have begun by now
                        self.assertEqual(srv.current_writes(), 0)
                    else:
                        base.wait_for(lambda: sspd.state() == tango.DevState.ON
                                      and abs(sspd.read_attribute("Current").value - target) < 0.01,
                                      "ON at %g uA" % target)
                        self.assertAlmostEqual(srv.set_currents()[-1], target, places=3)
                        # Clients see the target as the value written, not where the ramp began.
                        self.assertAlmostEqual(sspd.read_attribute("Current").w_value, target, places=3)
                        self.assertLessEqual(max(srv.set_currents()), target + 1e-3)
                finally:
                    srv.close()
                if logged:
                    self.assertIn(logged, srv.errors)


if __name__ == "__main__":
    if len(sys.argv) < 3 or not os.path.exists(sys.argv[2]):
        print("zrtango was not built (%s)" % (sys.argv[2:] or "no path given"))
        sys.exit(1)
    base.ZRSIM, base.ZRTANGO = sys.argv[1], sys.argv[2]
    import tango
    base.tango = tango
    unittest.main(argv=sys.argv[:1], verbosity=2)
