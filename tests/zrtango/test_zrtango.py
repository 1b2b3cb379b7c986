"""zrtango against the simulated unit, through PyTango as a lab's clients use it.

Run by ctest: test_zrtango.py ZRSIM ZRTANGO.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ZRSIM = ZRTANGO = None

# How long the server may take to show a change: the poll interval is 500 ms,
# a ramp of 2 uA at the rate below takes 0.2 s.
SETTLE_S = 10.0
RATE = "10"
# Wide enough to drive the simulated detector normal (above 20 uA).
SOFT_LOW, SOFT_HIGH = -5.0, 25.0
LATCHING_UA, HOLDING_UA = 22.0, 10.0
SSPD, TEMP = 3, 12

import tango  # Debian's python3-tango, which /usr/bin/python3 loads

# The bus addresses of the extra SSPD modules of a crowded unit, and how long
# its clients keep querying the admin device: past the server's reconnect
# pauses, until the crowd's devices are made.
CROWD_FIRST, CROWD_COUNT = 20, 40
CROWD_TYPE = "ZR7SDM0V1"
QUERY_S = 15.0
# Commutator off (code 25, one data byte 0), as the simulator logs the request.
COMMUTATOR_OFF = r"<- 4 bytes: \\x%02x\\x19\\x01\\x00" % TEMP


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, timeout=SETTLE_S):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
            if last:
                return last
        except tango.DevFailed as failure:
            last = failure.args[0].desc
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


class Server:
    """zrsim and zrtango on free loopback ports."""

    def __init__(self, unit_first=True, extra=(), unit_port=None, sim_args=(), while_unit_away=None,
                 sspd_state=None):
        self.unit_port = unit_port or free_port()
        self.tango_port = free_port()
        self.sim_log = tempfile.NamedTemporaryFile(prefix="zrsim-", suffix=".log", delete=False)
        self.sim = None
        self.sim_args = list(sim_args)
        self.sim_starts = 0
        self.errors = ""
        if unit_first:
            self.start_sim()
        self.start_server(extra)
        try:
            if not unit_first:
                wait_for(lambda: self.proxy("unit").state() == tango.DevState.UNKNOWN, "the unit device, unit away")
                if while_unit_away:
                    while_unit_away(self)
                self.start_sim()
            self.wait_served(sspd_state)
        except BaseException:
            # A fixture that never came up leaves nothing running behind it.
            for process in (self.server, self.sim):
                if process and process.poll() is None:
                    process.kill()
                    process.wait()
            raise

    def start_server(self, extra):
        self.server = subprocess.Popen(
            [ZRTANGO, "--port", str(self.unit_port), "--tango-port", str(self.tango_port),
             "--tango-listen", "127.0.0.1", "--rate", RATE,
             "--low", str(SOFT_LOW), "--high", str(SOFT_HIGH)] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # No client connects before the server says it serves: Tango 9.3
        # serves a connection made while its Util is still being built from
        # a thread without its per-thread lock, and DevRestart on that
        # connection dies in Tango itself.
        self.server.stdout.readline()
        threading.Thread(target=self.server.stdout.read, daemon=True).start()
        family = "127-0-0-1_%d" % self.unit_port
        self.base = "tango://127.0.0.1:%d/zr/%s/" % (self.tango_port, family)
        self.admin_name = "tango://127.0.0.1:%d/dserver/zrtango/%s#dbase=no" % (self.tango_port, family)

    def wait_served(self, sspd_state=None):
        wait_for(lambda: self.proxy("unit").state() == tango.DevState.ON, "the unit device")
        sspd_state = sspd_state or tango.DevState.ON
        wait_for(lambda: self.proxy("sspd%d" % SSPD).state() == sspd_state, "the SSPD device %s" % sspd_state)
        wait_for(lambda: self.proxy("temp%d" % TEMP).state() == tango.DevState.ON, "the temperature device")

    def kill_and_restart(self, extra, sspd_state=None):
        """SIGKILL, which nothing can handle, leaves the bias where it is; a new server on the same unit."""
        self.server.kill()
        self.server.wait()
        self.server.stderr.close()
        self.tango_port = free_port()
        self.start_server(extra)
        self.wait_served(sspd_state)

    def start_sim(self, *extra):
        self.sim = subprocess.Popen(
            [ZRSIM, "--port", str(self.unit_port), "-v"] + self.sim_args + list(extra),
            stdout=subprocess.DEVNULL, stderr=self.sim_log)
        wait_for(lambda: self.sim_log_text().count("listening on") > self.sim_starts, "the simulator")
        self.sim_starts += 1

    def sim_log_text(self):
        with open(self.sim_log.name, "rb") as log:
            return log.read().decode("latin-1")

    def stop_sim(self):
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(timeout=10)

    def admin(self):
        return tango.DeviceProxy(self.admin_name)

    def proxy(self, member):
        p = tango.DeviceProxy(self.base + member + "#dbase=no")
        # Straight from the device, not from its polling buffer.
        p.set_source(tango.DevSource.DEV)
        return p

    def current_writes(self):
        """Set-current requests (code 18) the simulated SSPD module received."""
        return len(re.findall(r"<- \d+ bytes: \\x%02x\\x12" % SSPD, self.sim_log_text()))

    def set_currents(self, log=None):
        """The set points (uA) written to the simulated SSPD module, oldest first."""
        values = []
        for line in (log or self.sim_log_text()).splitlines():
            frame = re.match(r"<- \d+ bytes: (.*)$", line)
            if not frame:
                continue
            data = bytes(int(h, 16) if h else ord(c) for h, c in re.findall(r"\\x([0-9a-f]{2})|(.)", frame.group(1)))
            if data[:3] == bytes((SSPD, 18, 4)):
                values.append(struct.unpack("<f", data[3:7])[0] * 1e6)
        return values

    def close(self, stop=None):
        """Ends the server (SIGTERM unless stop does it) and fails unless it exits with 0.
        Returns what the simulator logged."""
        if stop:
            stop()
        else:
            self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        if self.sim.poll() is None:
            self.stop_sim()
        log = self.sim_log_text()
        self.sim_log.close()
        os.unlink(self.sim_log.name)
        # A sanitizer report, a crash on the way out: the server ends with a failure.
        errors = self.errors = self.server.stderr.read().decode("utf-8", "replace")
        self.server.stderr.close()
        if self.server.returncode != 0:
            raise AssertionError("zrtango ended with %d:\n%s" % (self.server.returncode, errors))
        return log


class ZrTangoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.sspd = self.srv.proxy("sspd%d" % SSPD)
        self.temp = self.srv.proxy("temp%d" % TEMP)
        self.unit = self.srv.proxy("unit")

    def ramp_to(self, target, write):
        write(target)
        wait_for(lambda: self.sspd.state() == tango.DevState.ON
                 and abs(self.sspd.read_attribute("Current").value - target) < 0.01, "ON at %g uA" % target)

    def test_a_reads_every_attribute(self):
        # The simulator's power-up values; the commutator is on because the server switched it on.
        expected = {
            self.sspd: {"Current": 0.0, "Short": False, "Amplifier": True, "Comparator": False,
                        "ComparatorLevel": 0.5, "DetectorState": 1},
            self.temp: {"Commutator": True},
        }
        # Switched on at the start, the sensor settles before its numbers are valid.
        wait_for(lambda: self.temp.read_attribute("Temperature").quality == tango.AttrQuality.ATTR_VALID,
                 "Temperature valid once the commutator has settled")
        for device, values in expected.items():
            for name in device.get_attribute_list():
                reading = device.read_attribute(name)
                self.assertEqual(reading.quality, tango.AttrQuality.ATTR_VALID, name)
                if name in values:
                    self.assertAlmostEqual(reading.value, values[name], places=3, msg=name)
        self.assertLess(abs(self.sspd.read_attribute("Voltage").value), 1.0)  # mV, superconducting
        self.assertTrue(self.sspd.read_attribute("StatusWord").value & 0x04)
        self.assertAlmostEqual(self.temp.read_attribute("Temperature").value, 4.2, delta=0.5)
        self.assertAlmostEqual(self.temp.read_attribute("Pressure").value, 1013.25, delta=20)
        voltages = [self.temp.read_attribute(n).value for n in ("PressSensorVoltageP", "PressSensorVoltageN")]
        self.assertNotEqual(voltages, [0.0, 0.0])
        self.assertAlmostEqual(self.temp.read_attribute("PressSensorDifference").value,
                               (voltages[0] - voltages[1]) * 1e3, delta=1e-2)
        self.assertEqual(self.unit.read_attribute("Connection").value, "Connected")
        self.assertEqual(self.unit.read_attribute("Port").value, self.srv.unit_port)
        self.assertEqual(list(self.unit.read_attribute("Modules").value), ["3 ZR7SDM0V1", "12 ZR7TDM0V1"])
        devices = [d.split("/")[-1] for d in self.unit.read_attribute("ModuleDevices").value]
        self.assertEqual(devices, ["sspd3", "temp12"])

    def test_a2_unit_texts_read_together_by_two_clients(self):
        # Each string attribute's value is its own, also when a request reads
        # all four and another client reads them at the same time.
        client = (
            "import sys, tango\n"
            "p = tango.DeviceProxy(sys.argv[1]); p.set_source(tango.DevSource.DEV)\n"
            "names = ['Connection', 'Host', 'Modules', 'ModuleDevices']\n"
            "wrong = set()\n"
            "for _ in range(int(sys.argv[2])):\n"
            "    got = {a.name: a.value for a in p.read_attributes(names)}\n"
            "    got = {k: v if isinstance(v, str) else list(v) for k, v in got.items()}\n"
            "    if got != eval(sys.argv[3]):\n"
            "        wrong.add(repr(got))\n"
            "print(len(wrong)); print('\\n'.join(sorted(wrong)[:3]))\n")
        family = "zr/127-0-0-1_%d/" % self.srv.unit_port
        expected = {"Connection": "Connected", "Host": "127.0.0.1", "Modules": ["3 ZR7SDM0V1", "12 ZR7TDM0V1"],
                    "ModuleDevices": [family + "sspd3", family + "temp12"]}
        procs = [subprocess.Popen([sys.executable, "-c", client, self.srv.base + "unit#dbase=no", "300",
                                   repr(expected)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for _ in range(2)]
        for proc in procs:
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(out.split("\n")[0], "0", out)
        self.assertIsNone(self.srv.server.poll(), "the server ended")

    def test_b_attribute_properties(self):
        config = self.sspd.get_attribute_config("Current")
        self.assertEqual((config.unit, config.min_value, config.max_value), ("uA", "-99.99", "99.99"))
        self.assertTrue(config.description)
        self.assertEqual(self.temp.get_attribute_config("Temperature").unit, "K")
        self.assertEqual(self.temp.get_attribute_config("Pressure").unit, "mbar")
        self.assertEqual(list(self.sspd.get_attribute_config("DetectorState").enum_labels),
                         ["Shorted", "Superconducting", "Normal"])

    def test_c_current_write_ramps_within_limits(self):
        for target, write in ((2.0, lambda v: self.sspd.write_attribute("Current", v)),
                              (-1.5, lambda v: self.sspd.command_inout("RampTo", v))):
            start = self.sspd.read_attribute("Current").value
            write(target)
            seen = {self.sspd.state()}
            readings = []
            qualities = set()
            deadline = time.monotonic() + SETTLE_S
            while time.monotonic() < deadline:
                state = self.sspd.state()
                seen.add(state)
                reading = self.sspd.read_attribute("Current")
                readings.append(reading.value)
                qualities.add(reading.quality)
                if state == tango.DevState.ON and abs(readings[-1] - target) < 0.01:
                    break
                time.sleep(0.05)
            self.assertIn(tango.DevState.MOVING, seen, target)
            self.assertEqual(self.sspd.state(), tango.DevState.ON)
            self.assertAlmostEqual(readings[-1], target, places=2)
            # CHANGING while it ramps, VALID once it is there.
            self.assertIn(tango.AttrQuality.ATTR_CHANGING, qualities, target)
            self.assertEqual(self.sspd.read_attribute("Current").quality, tango.AttrQuality.ATTR_VALID)
            low, high = sorted((start, target))
            for value in readings:
                self.assertTrue(low - 0.01 <= value <= high + 0.01, (value, start, target))
        self.ramp_to(0.0, lambda v: self.sspd.write_attribute("Current", v))
        # A target the module already holds sends nothing and moves nothing.
        wait_for(lambda: self.sspd.read_attribute("Current").value == 0.0, "the reading at 0 uA")
        before = self.srv.current_writes()
        self.sspd.write_attribute("Current", 0.0)
        time.sleep(1.0)  # a ramp queued anyway would have written by now
        self.assertEqual(self.srv.current_writes(), before)
        self.assertEqual(self.sspd.state(), tango.DevState.ON)
        self.assertEqual(self.sspd.read_attribute("Current").w_value, 0.0)

    def test_d_out_of_limit_write_refused_and_nothing_sent(self):
        cases = [
            ("attribute limit", lambda: self.sspd.write_attribute("Current", 150.0), "API_WAttrOutsideLimit"),
            ("soft high limit", lambda: self.sspd.write_attribute("Current", SOFT_HIGH + 1), "ZR_OutsideLimits"),
            ("soft low limit", lambda: self.sspd.command_inout("RampTo", SOFT_LOW - 0.5), "ZR_OutsideLimits"),
            ("not a number", lambda: self.sspd.command_inout("RampTo", float("nan")), "ZR_OutsideLimits"),
        ]
        for name, write, reason in cases:
            with self.subTest(name):
                before = self.srv.current_writes()
                with self.assertRaises(tango.DevFailed) as refused:
                    write()
                self.assertEqual(refused.exception.args[0].reason, reason)
                time.sleep(1.0)  # a write queued anyway would have gone out by now
                self.assertEqual(self.srv.current_writes(), before)
                self.assertEqual(self.sspd.state(), tango.DevState.ON)
        # The log does show a write that is let through.
        before = self.srv.current_writes()
        self.ramp_to(0.5, lambda v: self.sspd.write_attribute("Current", v))
        self.assertGreater(self.srv.current_writes(), before)
        self.ramp_to(0.0, lambda v: self.sspd.write_attribute("Current", v))

    def switch_requests(self, address, code, on):
        """On/off requests (one data byte) of this code the simulated module at address received."""
        frame = r"<- 4 bytes: \\x%02x\\x%02x\\x01\\x%02x" % (address, code, 1 if on else 0)
        return len(re.findall(frame, self.srv.sim_log_text()))

    def test_d2_switches_and_level_are_writable(self):
        # Each written value reaches the module: the request is in the simulator's log (for a switch
        # with a command of its own), and the attribute and the status word's bit read it back
        # from the module's answers.
        s, t = SSPD, TEMP
        cases = [  # device, attribute, value, (address, command), status bit
            ("sspd", "Short", True, (s, 23), 0x02), ("sspd", "Short", False, (s, 23), 0x02),
            ("sspd", "Amplifier", False, (s, 24), 0x04), ("sspd", "Amplifier", True, (s, 24), 0x04),
            ("sspd", "Comparator", True, None, 0x10), ("sspd", "Comparator", False, None, 0x10),
            ("sspd", "RfKey", True, (s, 25), 0x40), ("sspd", "RfKey", False, (s, 25), 0x40),
            ("sspd", "CmpLatch", True, (s, 26), 0x80), ("sspd", "CmpLatch", False, (s, 26), 0x80),
            ("sspd", "Counter", False, (s, 27), 0x100), ("sspd", "Counter", True, (s, 27), 0x100),
            ("sspd", "ModuleAutoReset", True, (s, 28), 0x200), ("sspd", "ModuleAutoReset", False, (s, 28), 0x200),
            ("sspd", "ComparatorLevel", 1.25, None, None), ("sspd", "ComparatorLevel", 0.5, None, None),
            ("temp", "Commutator", False, (t, 25), None), ("temp", "Commutator", True, (t, 25), None),
        ]
        for member, name, value, request, bit in cases:
            with self.subTest(name=name, value=value):
                device = self.sspd if member == "sspd" else self.temp
                before = self.switch_requests(*request, value) if request else 0
                device.write_attribute(name, value)
                wait_for(lambda: abs(device.read_attribute(name).value - value) < 1e-4, "%s = %r" % (name, value))
                if request:
                    wait_for(lambda: self.switch_requests(*request, value) > before, "the request in the log")
                if bit:
                    self.assertEqual(bool(self.sspd.read_attribute("StatusWord").value & bit), value)
        # Off, the temperature module measures nothing; on again, it does.
        wait_for(lambda: self.temp.read_attribute("Temperature").quality == tango.AttrQuality.ATTR_VALID,
                 "Temperature valid with the commutator on")
        with self.assertRaises(tango.DevFailed) as refused:
            self.sspd.write_attribute("ComparatorLevel", 3.0)
        self.assertEqual(refused.exception.args[0].reason, "API_WAttrOutsideLimit")
        self.assertEqual(self.sspd.state(), tango.DevState.ON)

    def test_d3_temperature_waits_for_the_commutator_to_settle(self):
        # Switched on, the sensor settles before its numbers are readings: the first
        # records with the commutator on leave Temperature and Pressure INVALID.
        self.temp.write_attribute("Commutator", False)
        wait_for(lambda: not self.temp.read_attribute("Commutator").value, "the commutator off")
        self.temp.write_attribute("Commutator", True)
        first_on = None
        deadline = time.monotonic() + 10
        while first_on is None and time.monotonic() < deadline:
            readings = self.temp.read_attributes(["Commutator", "Temperature", "Pressure"])
            if readings[0].value:
                first_on = readings
            else:
                time.sleep(0.02)
        self.assertIsNotNone(first_on, "the commutator never read on")
        for reading in first_on[1:]:
            self.assertEqual(reading.quality, tango.AttrQuality.ATTR_INVALID, reading.name)
        wait_for(lambda: all(r.quality == tango.AttrQuality.ATTR_VALID
                             for r in self.temp.read_attributes(["Temperature", "Pressure"])),
                 "Temperature and Pressure valid once settled")

    def test_e_change_events(self):
        events = {"Current": [], "State": [], "Temperature": []}
        ids = []
        for name, device in (("Current", self.sspd), ("State", self.sspd), ("Temperature", self.temp)):
            ids.append((device, device.subscribe_event(
                name, tango.EventType.CHANGE_EVENT,
                lambda e, name=name: events[name].append(None if e.err else e.attr_value.value))))
        periodic = []
        ids.append((self.sspd, self.sspd.subscribe_event(
            "Voltage", tango.EventType.PERIODIC_EVENT,
            lambda e: periodic.append(None if e.err else e.attr_value.value))))
        try:
            self.ramp_to(1.0, lambda v: self.sspd.write_attribute("Current", v))
            wait_for(lambda: events["Current"] and abs(events["Current"][-1] - 1.0) < 0.01, "a Current event at 1 uA")
            self.assertIn(tango.DevState.MOVING, events["State"])
            wait_for(lambda: events["State"][-1] == tango.DevState.ON, "a State event ON")
            # The simulated temperature carries noise: it changes on its own.
            wait_for(lambda: len(events["Temperature"]) >= 3, "Temperature events")
            wait_for(lambda: len(periodic) >= 2, "periodic Voltage events")
            self.assertNotIn(None, events["Current"] + events["Temperature"] + periodic)
        finally:
            for device, event_id in ids:
                device.unsubscribe_event(event_id)
            self.ramp_to(0.0, lambda v: self.sspd.write_attribute("Current", v))

    def test_e2_latched_detector_alarm_and_reset(self):
        try:
            self.sspd.write_attribute("Current", LATCHING_UA)
            wait_for(lambda: self.sspd.state() == tango.DevState.ALARM, "ALARM above the critical current")
            self.assertIn("latched normal", self.sspd.status())
            self.assertEqual(self.sspd.read_attribute("DetectorState").value, 2)
            # In ALARM the bias only goes toward 0, and the switches wait.
            refusals = [
                ("a higher Current", lambda: self.sspd.write_attribute("Current", LATCHING_UA + 1), "API_AttrNotAllowed"),
                ("RampTo away from 0", lambda: self.sspd.command_inout("RampTo", -3.0), "API_CommandNotAllowed"),
                ("Amplifier", lambda: self.sspd.write_attribute("Amplifier", False), "API_AttrNotAllowed"),
                ("RfKey", lambda: self.sspd.write_attribute("RfKey", True), "API_AttrNotAllowed"),
                ("CmpLatch", lambda: self.sspd.write_attribute("CmpLatch", True), "API_AttrNotAllowed"),
                ("Counter", lambda: self.sspd.write_attribute("Counter", False), "API_AttrNotAllowed"),
                ("ModuleAutoReset", lambda: self.sspd.write_attribute("ModuleAutoReset", True), "API_AttrNotAllowed"),
            ]
            for name, write, reason in refusals:
                with self.subTest(name):
                    with self.assertRaises(tango.DevFailed) as refused:
                        write()
                    self.assertEqual(refused.exception.args[0].reason, reason)
            # Below the critical current the detector stays latched until it is reset.
            self.sspd.write_attribute("Current", HOLDING_UA)
            wait_for(lambda: self.sspd.state() == tango.DevState.ALARM
                     and abs(self.sspd.read_attribute("Current").value - HOLDING_UA) < 0.01, "still latched")
            self.sspd.command_inout("ResetLatch")
            # While the short is closed the device is ON too: wait for it to open.
            wait_for(lambda: self.sspd.state() == tango.DevState.ON
                     and not self.sspd.read_attribute("Short").value, "ON after ResetLatch")
            self.assertEqual(self.sspd.read_attribute("DetectorState").value, 1)
            self.assertFalse(self.sspd.read_attribute("Short").value)
            self.assertAlmostEqual(self.sspd.read_attribute("Current").value, HOLDING_UA, places=2)
        finally:
            self.ramp_to(0.0, lambda v: self.sspd.write_attribute("Current", v))

    def test_e3_stop_ends_a_ramp_between_steps(self):
        slow = 20.0  # uA: at 10 uA/s two seconds
        self.sspd.write_attribute("Current", slow)
        wait_for(lambda: self.sspd.read_attribute("Current").value > 2.0, "the ramp under way")
        self.sspd.command_inout("Stop")
        wait_for(lambda: self.sspd.state() != tango.DevState.MOVING, "the ramp stopped")
        stopped = self.sspd.read_attribute("Current").value
        self.assertLess(stopped, slow - 1.0)
        self.assertIn("stopped", self.sspd.status())
        time.sleep(0.5)
        self.assertAlmostEqual(self.sspd.read_attribute("Current").value, stopped, places=2)
        self.ramp_to(0.0, lambda v: self.sspd.write_attribute("Current", v))

    def test_f_two_clients_at_once(self):
        client = (
            "import sys, tango\n"
            "p = tango.DeviceProxy(sys.argv[1]); p.set_source(tango.DevSource.DEV)\n"
            "got = []\n"
            "i = p.subscribe_event('Voltage', tango.EventType.CHANGE_EVENT, lambda e: got.append(e.err))\n"
            "values = [p.read_attribute(n).value for _ in range(30) for n in ('Current', 'Counts', 'Voltage')]\n"
            "import time; time.sleep(1.5)\n"
            "p.unsubscribe_event(i)\n"
            "print(len(values), len(got), any(got))\n")
        procs = [subprocess.Popen([sys.executable, "-c", client, self.srv.base + "sspd%d#dbase=no" % SSPD],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
        for proc in procs:
            out, err = proc.communicate(timeout=60)
            self.assertEqual(proc.returncode, 0, err)
            reads, events, errors = out.split()
            self.assertEqual(int(reads), 90)
            self.assertGreater(int(events), 0)
            self.assertEqual(errors, "False")

    def test_g_unit_lost_and_back(self):
        self.srv.stop_sim()
        wait_for(lambda: self.unit.state() == tango.DevState.UNKNOWN, "the unit UNKNOWN")
        for device in (self.sspd, self.temp):
            state = wait_for(lambda: device.state() in (tango.DevState.UNKNOWN, tango.DevState.FAULT) and
                             device.state(), "the module UNKNOWN or FAULT")
            self.assertIn("unreachable", device.status())
        self.assertEqual(self.sspd.read_attribute("Current").quality, tango.AttrQuality.ATTR_INVALID)
        with self.assertRaises(tango.DevFailed):
            self.sspd.write_attribute("Current", 1.0)
        # Without the unit no switch is taken, nothing queued for its return.
        for device, name, value in ((self.sspd, "RfKey", True), (self.temp, "Commutator", False)):
            with self.subTest(name):
                with self.assertRaises(tango.DevFailed) as refused:
                    device.write_attribute(name, value)
                self.assertEqual(refused.exception.args[0].reason, "API_AttrNotAllowed")
        # Back, with one module silent: the unit and the other module are
        # ON, the silent one FAULT and its numbers INVALID.
        cases = [(TEMP, self.temp, "Temperature", self.sspd), (SSPD, self.sspd, "Current", self.temp)]
        for address, silent, attribute, other in cases:
            with self.subTest(silent=address):
                self.srv.start_sim("--fault", "silent@%d" % address)
                try:
                    wait_for(lambda: self.unit.state() == tango.DevState.ON, "the unit ON again", timeout=20)
                    wait_for(lambda: other.state() == tango.DevState.ON, "the other module ON again", timeout=20)
                    wait_for(lambda: silent.state() == tango.DevState.FAULT, "the silent module FAULT", timeout=20)
                    self.assertIn("does not answer", silent.status())
                    self.assertEqual(silent.read_attribute(attribute).quality, tango.AttrQuality.ATTR_INVALID)
                finally:
                    self.srv.stop_sim()
        self.srv.start_sim()
        for device in (self.sspd, self.temp):
            wait_for(lambda: device.state() == tango.DevState.ON, "the module ON again", timeout=20)


class SoftLimitTest(unittest.TestCase):
    """A server started on a module biased outside its soft limits."""

    def test_outside_the_soft_limits_only_toward_safety(self):
        srv = Server()
        try:
            sspd = srv.proxy("sspd%d" % SSPD)
            sspd.write_attribute("Current", 15.0)
            wait_for(lambda: sspd.state() == tango.DevState.ON
                     and abs(sspd.read_attribute("Current").value - 15.0) < 0.01, "ON at 15 uA")
            srv.kill_and_restart(["--low", "-5", "--high", "10"], sspd_state=tango.DevState.ALARM)
            sspd = srv.proxy("sspd%d" % SSPD)
            self.assertIn("outside the soft limits", sspd.status())
            # The write value starts from the module's set point, not 0.
            self.assertAlmostEqual(sspd.read_attribute("Current").w_value, 15.0, places=2)
            before = srv.current_writes()
            for name, write in (("higher", lambda: sspd.write_attribute("Current", 16.0)),
                                ("RampTo past the low limit", lambda: sspd.command_inout("RampTo", SOFT_LOW - 2))):
                with self.subTest(name), self.assertRaises(tango.DevFailed):
                    write()
            time.sleep(0.5)
            self.assertEqual(srv.current_writes(), before)
            sspd.write_attribute("Current", 0.0)
            wait_for(lambda: sspd.state() == tango.DevState.ON
                     and abs(sspd.read_attribute("Current").value) < 0.01, "ON at 0 uA")
        finally:
            srv.close()


class FailedRampTest(unittest.TestCase):
    """A ramp that cannot go on leaves ALARM, never ON."""

    # The ramp's fault deadline (BiasRamp::defaultFaultDeadlineMs) and some slack.
    DEADLINE_S = 30.0 + 2.0

    def test_a_ramp_past_its_fault_deadline_leaves_alarm_until_stop(self):
        srv = Server()
        try:
            sspd = srv.proxy("sspd%d" % SSPD)
            sspd.write_attribute("Current", 20.0)  # at 10 uA/s two seconds
            wait_for(lambda: sspd.read_attribute("Current").value > 2.0, "the ramp under way")
            srv.stop_sim()
            time.sleep(self.DEADLINE_S)
            srv.start_sim()  # a unit that came back at its power-up bias, 0 uA
            wait_for(lambda: sspd.state() == tango.DevState.ALARM, "ALARM after the failed ramp", timeout=20)
            status = sspd.status()
            self.assertIn("did not reach its target 20 uA", status)
            self.assertIn("The module reads 0 uA", status)
            time.sleep(1.0)  # ALARM holds: the ramp's failure is not forgotten at the next reading
            self.assertEqual(sspd.state(), tango.DevState.ALARM)
            sspd.command_inout("Stop")  # acknowledges it
            wait_for(lambda: sspd.state() == tango.DevState.ON, "ON after Stop")
        finally:
            srv.close()


class LateUnitTest(unittest.TestCase):
    """The server starts before the unit: the module devices come when it answers."""

    def test_module_devices_made_later_are_served_in_full(self):
        srv = Server(unit_first=False)
        try:
            unit = srv.proxy("unit")
            devices = [d.split("/")[-1] for d in unit.read_attribute("ModuleDevices").value]
            self.assertEqual(devices, ["sspd3", "temp12"])
            sspd = srv.proxy("sspd%d" % SSPD)
            self.assertEqual(sspd.read_attribute("Amplifier").value, True)
            periodic = []
            event_id = sspd.subscribe_event("Voltage", tango.EventType.PERIODIC_EVENT,
                                            lambda e: periodic.append(e.err))
            try:
                wait_for(lambda: len(periodic) >= 2, "periodic events of a device made later")
                self.assertNotIn(True, periodic)
            finally:
                sspd.unsubscribe_event(event_id)
            sspd.set_source(tango.DevSource.CACHE)
            self.assertIsNotNone(sspd.read_attribute("Voltage").value)
            self.assertTrue(srv.proxy("temp%d" % TEMP).read_attribute("Commutator").value)
        finally:
            srv.close()


class AdminCommandTest(unittest.TestCase):
    """The admin device's commands that delete and remake devices leave a server that serves them."""

    def test_restart_commands_keep_the_server_up(self):
        srv = Server()
        try:
            admin = srv.admin()
            family = "zr/127-0-0-1_%d/" % srv.unit_port
            cases = [
                ("DevRestart of the unit", lambda: admin.command_inout("DevRestart", family + "unit")),
                ("DevRestart of a module", lambda: admin.command_inout("DevRestart", family + "sspd%d" % SSPD)),
                ("the admin device's Init", lambda: admin.command_inout("Init")),
                ("RestartServer", lambda: admin.command_inout("RestartServer")),
            ]
            for name, command in cases:
                with self.subTest(name):
                    command()
                    for member in ("unit", "sspd%d" % SSPD, "temp%d" % TEMP):
                        wait_for(lambda: srv.proxy(member).state() == tango.DevState.ON, member + " ON again")
                    # RestartServer answers before its thread deletes the devices:
                    # a read may still meet the server between the old and the new.
                    wait_for(lambda: srv.proxy("sspd%d" % SSPD).read_attribute("Amplifier").value is True
                             and len(srv.proxy("unit").read_attribute("ModuleDevices").value) == 2,
                             "the module devices served again")
                    self.assertIsNone(srv.server.poll(), "the server ended")
                    # A remade device is polled and publishes as the first one was.
                    # RestartServer remakes the devices in a thread of its own and
                    # puts the polling back after them.
                    wait_for(lambda: len(admin.command_inout("PolledDevice")) == 2, "both modules polled")
                    periodic = []
                    sspd = srv.proxy("sspd%d" % SSPD)
                    event_id = wait_for(lambda: sspd.subscribe_event("Voltage", tango.EventType.PERIODIC_EVENT,
                                                                     lambda e: periodic.append(e.err)),
                                        "a subscription after " + name)
                    # Under load the first event may report that the new
                    # polling has not filled its buffer yet; good ones follow.
                    try:
                        wait_for(lambda: periodic.count(False) >= 2, "periodic events after " + name)
                    finally:
                        sspd.unsubscribe_event(event_id)
            # The end while RestartServer's thread still remakes the devices:
            # the server lets it finish first, then ends as always, with 0.
            # One remaking at a time: refused while the last one still runs.
            wait_for(lambda: admin.command_inout("RestartServer") is None, "RestartServer taken")
        finally:
            srv.close()

    def test_kill_during_a_ramp_ends_cleanly(self):
        # Kill and SIGQUIT end the server as SIGTERM does: the ramp stops and
        # the commutators are switched off on the way out, exit code 0.
        # Every way out ramps the biased module back to 0 first, and says so.
        cases = [
            ("Kill", lambda srv: srv.admin().command_inout("Kill")),
            ("SIGQUIT", lambda srv: srv.server.send_signal(signal.SIGQUIT)),
            ("SIGTERM", lambda srv: srv.server.send_signal(signal.SIGTERM)),
            ("SIGINT", lambda srv: srv.server.send_signal(signal.SIGINT)),
        ]
        for name, stop in cases:
            with self.subTest(name):
                srv = Server()
                sspd = srv.proxy("sspd%d" % SSPD)
                sspd.write_attribute("Current", 20.0)  # at 10 uA/s two seconds
                wait_for(lambda: sspd.read_attribute("Current").value > 1.0, "the ramp under way")
                self.assertEqual(sspd.state(), tango.DevState.MOVING)
                log = srv.close(stop=lambda: stop(srv))
                self.assertRegex(log, COMMUTATOR_OFF)
                points = srv.set_currents(log)
                self.assertLess(max(points), 20.0)
                self.assertAlmostEqual(points[-1], 0.0, places=3)
                self.assertRegex(srv.errors, r"module %d: ramping the bias from .* on the way out" % SSPD)
                self.assertRegex(srv.errors, r"module %d: the bias is at 0" % SSPD)


class LateCrowdTest(unittest.TestCase):
    """Module devices made while clients keep asking the admin device about the devices."""

    def test_devices_made_while_the_admin_device_is_queried(self):
        # A device is made, exported and polled under the admin device's
        # monitor, so a client never sees one half made: every module device
        # QueryDevice names has all its attributes polled when asked next.
        client = (
            "import sys, time, tango\n"
            "admin = tango.DeviceProxy(sys.argv[1])\n"
            "attributes = eval(sys.argv[3])\n"
            "deadline = time.monotonic() + float(sys.argv[2])\n"
            "calls, half = 0, set()\n"
            "while time.monotonic() < deadline:\n"
            "    served = [e.split('::') for e in admin.command_inout('QueryDevice')]\n"
            "    polled = [name.lower() for name in admin.command_inout('PolledDevice')]\n"
            "    for cls, name in served:\n"
            "        if cls in attributes and (name.lower() not in polled or\n"
            "                len(admin.command_inout('DevPollStatus', name)) != attributes[cls]):\n"
            "            half.add(name)\n"
            "    calls += 1\n"
            "print(calls, len(half), sorted(half)[:3])\n")
        polled_attributes = {"ZrSspd": 13, "ZrTemperature": 7}
        modules = sum((["--module", "%d:%s" % (CROWD_FIRST + k, CROWD_TYPE)] for k in range(CROWD_COUNT)), [])
        modules += ["--module", "%d:ZR7SDM0V1" % SSPD, "--module", "%d:ZR7TDM0V1" % TEMP]
        procs = []

        def start_clients(srv):
            procs.extend(subprocess.Popen([sys.executable, "-c", client, srv.admin_name, str(QUERY_S),
                                           repr(polled_attributes)],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                         for _ in range(3))
            time.sleep(1.0)  # the clients are asking by now

        srv = None
        try:
            srv = Server(unit_first=False, sim_args=modules, while_unit_away=start_clients)
            for proc in procs:
                out, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 0, err)
                calls, half = out.split()[:2]
                self.assertGreater(int(calls), 0)
                self.assertEqual(half, "0", "devices seen half made: " + out)
            served = srv.admin().command_inout("QueryDevice")
            self.assertEqual(len(served), CROWD_COUNT + 3, served)
            wait_for(lambda: len(srv.admin().command_inout("PolledDevice")) == CROWD_COUNT + 2, "all modules polled")
            last = srv.proxy("sspd%d" % (CROWD_FIRST + CROWD_COUNT - 1))
            wait_for(lambda: last.state() == tango.DevState.ON, "the last module ON")
        finally:
            for proc in procs:
                if proc.poll() is None:
                    proc.kill()
                    proc.communicate()
            if srv:
                srv.close()


class FileDatabaseTest(unittest.TestCase):
    """With Tango's file database each SSPD device has its own ramp properties."""

    def serve_with(self, lines):
        port = free_port()
        family = "127-0-0-1_%d" % port
        with tempfile.NamedTemporaryFile("w", suffix=".db", delete=False) as db:
            for cls, member in (("ZrUnit", "unit"), ("ZrSspd", "sspd3"), ("ZrTemperature", "temp12")):
                db.write('zrtango/%s/DEVICE/%s: "zr/%s/%s"\n' % (family, cls, family, member))
            for line in lines:
                db.write(line.replace("DEV", "zr/%s/sspd3" % family) + "\n")
        self.addCleanup(os.unlink, db.name)
        return db.name, port

    def test_unusable_properties_are_refused(self):
        # The device says which property it cannot use, stays in FAULT and sends nothing.
        cases = [("SoftHighLimit", "abc"), ("Rate", "0"), ("Step", "1e999"), ("SoftLowLimit", "30")]
        for name, value in cases:
            with self.subTest(name=name, value=value):
                path, port = self.serve_with(["DEV->%s: %s" % (name, value)])
                srv = Server(extra=["--tango-file", path], unit_port=port, sspd_state=tango.DevState.FAULT)
                try:
                    sspd = srv.proxy("sspd%d" % SSPD)
                    self.assertIn(name, sspd.status())
                    refusals = [("Current", lambda: sspd.write_attribute("Current", 1.0), "API_AttrNotAllowed"),
                                ("RampTo", lambda: sspd.command_inout("RampTo", 1.0), "API_CommandNotAllowed"),
                                ("ResetLatch", lambda: sspd.command_inout("ResetLatch"), "API_CommandNotAllowed")]
                    for what, write, reason in refusals:
                        with self.assertRaises(tango.DevFailed, msg=what) as refused:
                            write()
                        self.assertEqual(refused.exception.args[0].reason, reason, what)
                    sspd.command_inout("Stop")  # always taken
                    time.sleep(0.5)
                    self.assertEqual(srv.current_writes(), 0)
                finally:
                    srv.close()
                self.assertIn(name, srv.errors)

    def test_attribute_in_alarm_is_the_state(self):
        # Current's max_alarm from the database: above it the device is in ALARM,
        # named in Status, and Current reads ALARM; above max_warning it reads
        # WARNING, the device ON.
        path, port = self.serve_with(["DEV/Current->max_alarm: 1.5", "DEV/Current->max_warning: 0.5"])
        srv = Server(extra=["--tango-file", path], unit_port=port)
        try:
            sspd = srv.proxy("sspd%d" % SSPD)
            sspd.write_attribute("Current", 2.0)
            wait_for(lambda: sspd.state() == tango.DevState.ALARM
                     and abs(sspd.read_attribute("Current").value - 2.0) < 0.01, "ALARM at 2 uA")
            self.assertIn("Current reads 2 uA, above its max_alarm 1.5", sspd.status())
            self.assertEqual(sspd.read_attribute("Current").quality, tango.AttrQuality.ATTR_ALARM)
            sspd.write_attribute("Current", 1.0)  # toward 0: allowed in ALARM
            wait_for(lambda: sspd.state() == tango.DevState.ON
                     and abs(sspd.read_attribute("Current").value - 1.0) < 0.01, "ON at 1 uA")
            self.assertEqual(sspd.read_attribute("Current").quality, tango.AttrQuality.ATTR_WARNING)
        finally:
            srv.close()

    def test_client_change_criteria_filter_events(self):
        # Voltage's abs_change from the database: only a change that large is an event.
        path, port = self.serve_with(["DEV/Voltage->abs_change: 1000", "DEV/Counts->abs_change: 0.001"])
        srv = Server(extra=["--tango-file", path], unit_port=port)
        try:
            sspd = srv.proxy("sspd%d" % SSPD)
            self.assertEqual(sspd.get_attribute_config("Voltage").events.ch_event.abs_change, "1000")
            got = {"Voltage": [], "Counts": []}
            ids = [sspd.subscribe_event(name, tango.EventType.CHANGE_EVENT,
                                        lambda e, name=name: got[name].append(e.err)) for name in got]
            try:
                time.sleep(4.0)
            finally:
                for event_id in ids:
                    sspd.unsubscribe_event(event_id)
            # The subscription's first event, and at most the first push after it, which
            # gives Tango the value the next ones are compared with.
            self.assertLessEqual(len(got["Voltage"]), 2, got)
            self.assertGreater(len(got["Counts"]), 4, got)
        finally:
            srv.close()

    def test_device_properties_from_the_file(self):
        port = free_port()
        family = "127-0-0-1_%d" % port
        with tempfile.NamedTemporaryFile("w", suffix=".db", delete=False) as db:
            for cls, member in (("ZrUnit", "unit"), ("ZrSspd", "sspd3"), ("ZrTemperature", "temp12")):
                db.write('zrtango/%s/DEVICE/%s: "zr/%s/%s"\n' % (family, cls, family, member))
            db.write("zr/%s/sspd3->SoftHighLimit: 3\n" % family)
        srv = None
        try:
            srv = Server(extra=["--tango-file", db.name], unit_port=port)
            sspd = srv.proxy("sspd%d" % SSPD)
            before = srv.current_writes()
            with self.assertRaises(tango.DevFailed) as refused:
                sspd.write_attribute("Current", 4.0)  # within the command line's limits, not the file's
            self.assertEqual(refused.exception.args[0].reason, "ZR_OutsideLimits")
            time.sleep(0.5)
            self.assertEqual(srv.current_writes(), before)
            sspd.write_attribute("Current", 2.0)
            wait_for(lambda: sspd.state() == tango.DevState.ON
                     and abs(sspd.read_attribute("Current").value - 2.0) < 0.01, "ON at 2 uA")
        finally:
            if srv:
                srv.close()
            os.unlink(db.name)


if __name__ == "__main__":
    ZRSIM, ZRTANGO = sys.argv[1], sys.argv[2]
    # Further arguments pick tests, as unittest takes them (ZrTangoTest.test_d2_switches_and_level_are_writable).
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
