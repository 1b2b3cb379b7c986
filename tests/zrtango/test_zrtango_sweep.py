"""Sweeps run inside zrtango, against the simulated unit, through PyTango.

Run by ctest: test_zrtango_sweep.py ZRSIM ZRTANGO. A missing server is a
failure, never a skip.
"""

import csv
import io
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
import unittest

import test_zrtango as base

SSPD = base.SSPD
# The simulated detector's counts (its plateau): about 2.3 at 5 uA, 2538 at
# 15 uA and 5426 at 19 uA; it latches above 20 uA.
PLATEAU_ARGS = "from=5 to=19 step=2 settle=20 samples=3 interval=0"
PLATEAU_POINTS = [5.0, 7.0, 9.0, 11.0, 13.0, 15.0, 17.0, 19.0]
DARK_BELOW = 50.0
COUNTS_AT = {15.0: 2538.0, 19.0: 5426.0}
COUNTS_SLACK = 0.2
# Where the counts are high enough that their noise cannot hide the rise.
RISING_FROM_UA = 11.0
# Long enough to be stopped in the middle: 33 points of 0.1 s each.
LONG_ARGS = "from=2 to=18 step=0.5 settle=100 samples=2 interval=0"
LONG_POINTS = 33
# Its ramp to the start and its points at the fixture's rate, with room to spare.
LONG_S = 6.0
# A sweep, its ramps at the fixture's 10 uA/s included, ends well within this.
SWEEP_S = 30.0
SUPERCONDUCTING, NORMAL = 1, 2
SANITIZER = re.compile(r"Sanitizer|runtime error:")

tango = None


def current(proxy):
    return proxy.read_attribute("Current").value


def settles_at(proxy, ua):
    """The bias reads ua. A poller's reading asked just before the last step
    may come in after it (behind the module's other quantities, which a
    write has it read again): the next one is right."""
    base.wait_for(lambda: abs(current(proxy) - ua) < 1e-3, "the bias at %g uA" % ua)


def spectrum(proxy, name):
    """PyTango reads an empty spectrum as None."""
    value = proxy.read_attribute(name).value
    return list(value) if value is not None else []


class Events:
    """Change events of one attribute, as their values."""

    def __init__(self, proxy, name):
        self.values = []
        self.proxy = proxy
        self.id = proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, self.take)

    def take(self, event):
        if not event.err:
            value = event.attr_value.value
            if value is None:  # an empty spectrum
                value = []
            self.values.append(list(value) if hasattr(value, "__len__") and not isinstance(value, str) else value)

    def close(self):
        self.proxy.unsubscribe_event(self.id)


class SweepTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = base.Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.sspd = self.srv.proxy("sspd%d" % SSPD)
        # Each case starts from a still module at 0 uA.
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON, "ON")
        if abs(current(self.sspd)) > 0.01:
            self.sspd.write_attribute("Current", 0.0)
            base.wait_for(lambda: self.sspd.state() == tango.DevState.ON and abs(current(self.sspd)) < 0.01,
                          "ON at 0 uA")

    def wait_ended(self):
        base.wait_for(lambda: self.sspd.state() != tango.DevState.MOVING
                      and self.sspd.SweepResult not in ("queued", "running"), "the sweep's end", SWEEP_S)

    def wait_points(self, n):
        base.wait_for(lambda: len(spectrum(self.sspd, "SweepCurrent")) >= n, "%d points" % n, SWEEP_S)

    def test_a_sweep_measures_the_plateau_and_returns(self):
        progress = Events(self.sspd, "SweepProgress")
        counts_events = Events(self.sspd, "SweepCounts")
        self.addCleanup(progress.close)
        self.addCleanup(counts_events.close)
        self.sspd.Sweep(PLATEAU_ARGS)
        self.assertEqual(self.sspd.state(), tango.DevState.MOVING)
        self.wait_ended()
        s = self.sspd
        self.assertEqual(s.state(), tango.DevState.ON, s.status())
        self.assertEqual(s.SweepResult, "done")
        self.assertEqual(list(s.SweepCurrent), PLATEAU_POINTS)
        counts = dict(zip(PLATEAU_POINTS, s.SweepCounts))
        self.assertLess(counts[5.0], DARK_BELOW, counts)
        for ua, expected in COUNTS_AT.items():
            self.assertAlmostEqual(counts[ua], expected, delta=COUNTS_SLACK * expected, msg=counts)
        rising = [c for ua, c in sorted(counts.items()) if ua >= RISING_FROM_UA]
        self.assertEqual(rising, sorted(rising), counts)
        for name in ("SweepVoltage", "SweepVoltageStd", "SweepCountsStd", "SweepStates", "SweepCurrentRead"):
            self.assertEqual(len(s.read_attribute(name).value), len(PLATEAU_POINTS), name)
        self.assertTrue(all(sd >= 0 for sd in s.SweepCountsStd))
        self.assertEqual(list(s.SweepStates), [SUPERCONDUCTING] * len(PLATEAU_POINTS))
        self.assertEqual(s.SweepProgress, 1.0)
        # Back where it started, never outside the sweep's way.
        settles_at(s, 0.0)
        written = self.srv.set_currents()
        self.assertLessEqual(max(written), max(PLATEAU_POINTS) + 1e-3)
        self.assertGreaterEqual(min(written), -1e-3)
        # The events came as the points did, not only at the end.
        base.wait_for(lambda: progress.values and progress.values[-1] == 1.0, "the last progress event")
        shares = [v for v in progress.values if v > 0]
        self.assertEqual(shares, sorted(shares))
        self.assertGreater(len(set(shares)), 2, progress.values)
        self.assertTrue(any(0 < len(v) < len(PLATEAU_POINTS) for v in counts_events.values),
                        [len(v) for v in counts_events.values])
        # and none was held back for good.
        base.wait_for(lambda: counts_events.values and len(counts_events.values[-1]) == len(PLATEAU_POINTS),
                      "an event with every point")
        # The sweep file's text: its parameters, a row per point, the end.
        text = s.SweepCsv
        comments = [line for line in text.splitlines() if line.startswith("#")]
        self.assertIn("# from_uA: 5", comments)
        self.assertIn("# result: done", comments)
        self.assertIn("# final_uA: 0", comments)
        rows = list(csv.DictReader(line for line in io.StringIO(text) if not line.startswith("#")))
        self.assertEqual([float(r["set_current_uA"]) for r in rows], PLATEAU_POINTS)
        for row, mean in zip(rows, s.SweepCounts):
            self.assertAlmostEqual(float(row["counts"]), mean, delta=1e-3 * max(1.0, mean))
        # The module's own readings of the current: the file's column, at each set point.
        for row, read in zip(rows, s.SweepCurrentRead):
            self.assertAlmostEqual(float(row["current_uA"]), read, delta=1e-4)
            self.assertAlmostEqual(float(row["set_current_uA"]), read, delta=0.01)

    def test_b_bad_arguments_are_refused_and_nothing_moves(self):
        cases = [
            ("", "needs from and to"),
            ("from=5", "needs from and to"),
            ("from 5 to 10", "no key=value pair"),
            ("from=5 to=abc", 'to wants a bias current in uA, got "abc"'),
            ("from=nan to=5", "from wants"),
            ("from=5 from=6 to=10", "from is given twice"),
            ("from=5 to=10 colour=red", 'no key "colour"'),
            ("from=5 to=30", "outside the limits"),
            ("from=5 to=10 return=99", "return point"),
            ("from=5 to=10 step=0", "step must be at least"),
            ("from=5 to=10 samples=0", "readings per point"),
            ("from=5 to=10 samples=2.5", "samples wants a whole number"),
            ("from=5 to=10 settle=-1", "cannot be negative"),
            ("from=5 to=10 settle=99999999999", "settle wants a whole number"),
            ("from=5 to=10 interval=-5", "between readings"),
            ("from=5 to=10 back=perhaps", "back wants yes or no"),
            ("from=5 to=10 on_latch=maybe", "on_latch wants stop, reset or continue"),
        ]
        writes = self.srv.current_writes()
        result = self.sspd.SweepResult
        for arguments, why in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(tango.DevFailed) as refused:
                    self.sspd.Sweep(arguments)
                self.assertEqual(refused.exception.args[0].reason, "ZR_BadArgument")
                self.assertIn(why, refused.exception.args[0].desc)
                self.assertEqual(self.sspd.state(), tango.DevState.ON)
        time.sleep(0.5)
        self.assertEqual(self.srv.current_writes(), writes)
        self.assertEqual(self.sspd.SweepResult, result)

    def test_c_stop_sweep_stops_it_and_it_returns(self):
        self.sspd.Sweep(LONG_ARGS + " return=1")
        self.wait_points(3)
        # One sweep at a time.
        with self.assertRaises(tango.DevFailed) as refused:
            self.sspd.Sweep(PLATEAU_ARGS)
        self.assertEqual(refused.exception.args[0].reason, "API_CommandNotAllowed")
        self.sspd.StopSweep()
        self.wait_ended()
        self.assertEqual(self.sspd.state(), tango.DevState.ON, self.sspd.status())
        self.assertEqual(self.sspd.SweepResult, "stopped")
        self.assertLess(len(self.sspd.SweepCurrent), LONG_POINTS)
        settles_at(self.sspd, 1.0)
        self.assertIn("# result: stopped", self.sspd.SweepCsv)
        self.assertIn("stopped", self.sspd.status())

    def test_d_a_new_target_stops_the_sweep_and_is_reached(self):
        for how in ("Current", "RampTo"):
            with self.subTest(how=how):
                self.sspd.Sweep(LONG_ARGS)
                self.wait_points(3)
                if how == "Current":
                    self.sspd.write_attribute("Current", 3.0)
                else:
                    self.sspd.RampTo(3.0)
                self.wait_ended()
                base.wait_for(lambda: self.sspd.state() == tango.DevState.ON
                              and abs(current(self.sspd) - 3.0) < 0.01, "ON at the new target")
                self.assertEqual(self.sspd.SweepResult, "stopped")
                self.assertLess(len(self.sspd.SweepCurrent), LONG_POINTS)
                self.assertAlmostEqual(self.srv.set_currents()[-1], 3.0, places=3)
                self.sspd.write_attribute("Current", 0.0)
                base.wait_for(lambda: self.sspd.state() == tango.DevState.ON
                              and abs(current(self.sspd)) < 0.01, "ON at 0 uA")

    def test_e_stop_stops_a_sweep(self):
        self.sspd.Sweep(LONG_ARGS)
        self.wait_points(3)
        self.sspd.Stop()
        self.wait_ended()
        self.assertEqual(self.sspd.SweepResult, "stopped")
        settles_at(self.sspd, 0.0)

    def test_f_a_killed_client_leaves_the_sweep_running(self):
        client = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
            import sys, time, tango
            sspd = tango.DeviceProxy(sys.argv[1])
            sspd.Sweep(sys.argv[2])
            print("started", flush=True)
            time.sleep(600)
            """), self.srv.base + "sspd%d#dbase=no" % SSPD, LONG_ARGS], stdout=subprocess.PIPE)
        self.addCleanup(client.stdout.close)
        self.addCleanup(client.wait)
        self.addCleanup(client.kill)
        self.assertEqual(client.stdout.readline().strip(), b"started")
        self.wait_points(2)
        client.kill()
        client.wait()
        self.wait_ended()
        self.assertEqual(self.sspd.SweepResult, "done")
        self.assertEqual(len(self.sspd.SweepCurrent), LONG_POINTS)
        self.assertEqual(self.sspd.state(), tango.DevState.ON)
        settles_at(self.sspd, 0.0)

    def test_g_a_latch_ends_the_sweep_and_the_bias_comes_back(self):
        self.sspd.Sweep("from=16 to=24 step=1 settle=20 samples=2 interval=0 on_latch=stop")
        self.wait_ended()
        states = list(self.sspd.SweepStates)
        self.assertEqual(self.sspd.SweepResult, "stopped on latch")
        self.assertEqual(states[-1], NORMAL, states)
        self.assertLess(len(states), 9)
        self.assertLessEqual(max(self.srv.set_currents()), 24.0 + 1e-3)
        # Back at the start, below the retrapping current: superconducting again.
        self.assertEqual(self.sspd.state(), tango.DevState.ON, self.sspd.status())
        settles_at(self.sspd, 0.0)

    def test_i_clients_read_while_the_sweep_pushes(self):
        # Each read of a string or a spectrum hands Tango a copy of its own:
        # clients in two threads reading them while the sweep's points and
        # Holder's events come read whole values (the sanitizer stage and the
        # server's exit code tell a buffer Tango read after it was replaced).
        names = ["Holder", "SweepCurrent", "SweepCurrentRead", "SweepStates", "SweepCsv", "SweepResult", "Status"]
        stop = threading.Event()
        failures = []

        def read():
            proxy = self.srv.proxy("sspd%d" % SSPD)
            while not stop.is_set():
                try:
                    values = {a.name: a.value for a in proxy.read_attributes(names)}
                    n = len(values["SweepCurrent"] if values["SweepCurrent"] is not None else [])
                    m = len(values["SweepCurrentRead"] if values["SweepCurrentRead"] is not None else [])
                    if values["Holder"] not in ("", "a sweep by 127.0.0.1 (pid %d)" % os.getpid()) or n > LONG_POINTS \
                            or m > LONG_POINTS:
                        failures.append(values)
                except tango.DevFailed as failure:
                    failures.append(failure.args[0].desc)

        readers = [threading.Thread(target=read) for _ in range(2)]
        for reader in readers:
            reader.start()
        try:
            self.sspd.Sweep(LONG_ARGS)
            self.wait_ended()
        finally:
            stop.set()
            for reader in readers:
                reader.join()
        self.assertEqual(failures, [])
        self.assertEqual(self.sspd.SweepResult, "done")
        self.assertEqual(len(spectrum(self.sspd, "SweepCurrentRead")), LONG_POINTS)
        self.assertIsNone(self.srv.server.poll(), "the server ended")

    def test_h_there_and_back_to_a_return_point_of_its_own(self):
        self.sspd.Sweep("from=4, to=8, step=2, back=yes, settle=0, samples=1, interval=0, return=2")
        self.wait_ended()
        self.assertEqual(self.sspd.SweepResult, "done")
        self.assertEqual(spectrum(self.sspd, "SweepCurrent"), [4.0, 6.0, 8.0, 6.0, 4.0])
        rows = [line.split(",") for line in self.sspd.SweepCsv.splitlines() if not line.startswith("#")]
        self.assertEqual([r[2] for r in rows[1:]], ["up", "up", "up", "down", "down"])
        settles_at(self.sspd, 2.0)


class FirstSweepEventTest(unittest.TestCase):
    def test_a_client_that_came_early_lives_through_the_first_sweep(self):
        # A plain script of its own that keeps trying the device until the
        # server has made it, then waits in time.sleep with its events on
        # Tango's thread. Such a client died on a spectrum's event of no points.
        script = textwrap.dedent("""
            import sys, time, tango
            while True:
                try:
                    sspd = tango.DeviceProxy(sys.argv[1])
                    if sspd.state() == tango.DevState.ON:
                        break
                except tango.DevFailed:
                    pass
                time.sleep(0.1)
            sizes = []
            def changed(event):
                if not event.err:
                    sizes.append(event.attr_value.dim_x)
            sspd.subscribe_event("SweepCounts", tango.EventType.CHANGE_EVENT, changed)
            sspd.Sweep(sys.argv[2])
            time.sleep(float(sys.argv[3]))
            print(max(sizes))
            """)
        clients = []

        def start_client(srv):
            clients.append(subprocess.Popen([sys.executable, "-c", script, srv.base + "sspd%d#dbase=no" % SSPD,
                                             LONG_ARGS, str(LONG_S)], stdout=subprocess.PIPE, stderr=subprocess.PIPE))

        srv = base.Server(unit_first=False, while_unit_away=start_client)
        self.addCleanup(srv.close)
        client = clients[0]
        self.addCleanup(client.kill)
        out, err = client.communicate(timeout=SWEEP_S)
        self.assertEqual(client.returncode, 0, err.decode("utf-8", "replace"))
        self.assertEqual(int(out), LONG_POINTS)

class SweepAtExitTest(unittest.TestCase):
    def test_the_end_stops_a_sweep_and_ramps_to_zero(self):
        for how in ("SIGTERM", "Kill"):
            with self.subTest(how=how):
                srv = base.Server()
                sspd = srv.proxy("sspd%d" % SSPD)
                sspd.Sweep(LONG_ARGS + " return=10")
                base.wait_for(lambda: len(spectrum(sspd, "SweepCurrent")) >= 3, "3 points", SWEEP_S)
                writes = srv.current_writes()
                log = srv.close(lambda: srv.admin().command_inout("Kill")) if how == "Kill" else srv.close()
                self.assertIsNone(SANITIZER.search(srv.errors), srv.errors)
                written = srv.set_currents(log)
                # No point past the one under way: up to the return point, then down to 0.
                self.assertLessEqual(max(written[writes:]), 10.0 + 1e-3, written[writes:])
                self.assertAlmostEqual(written[-1], 0.0, places=3)
                self.assertRegex(srv.errors, r"module %d: the bias is at 0" % SSPD)


if __name__ == "__main__":
    if len(sys.argv) < 3 or not os.path.exists(sys.argv[2]):
        print("zrtango was not built (%s)" % (sys.argv[2:] or "no path given"))
        sys.exit(1)
    base.ZRSIM, base.ZRTANGO = sys.argv[1], sys.argv[2]
    import tango
    base.tango = tango
    unittest.main(argv=sys.argv[:1], verbosity=2)
