"""One holder of an SSPD module's bias across zrtango's clients.

Run by ctest: test_zrtango_owner.py ZRSIM ZRTANGO. A missing server is a
failure, never a skip. Client A is this process, client B a Python process
of its own: Tango tells them apart by their process ids.
"""

import json
import os
import subprocess
import sys
import textwrap
import threading
import unittest

import test_zrtango as base

SSPD = base.SSPD
# Slow enough that the other client's requests come while the ramp runs:
# 4 uA at 1 uA/s take 4 s.
RATE = "1"
A_TARGET_UA = 4.0
# Below 0, where client A's ramps never go: a set point there came from B.
B_TARGET_UA = -1.0
# A sweep long enough to be refused and stopped in the middle: 17 points of about 0.3 s.
SWEEP_ARGS = "from=0 to=4 step=0.25 settle=200 samples=2 interval=50"
SWEEP_POINTS = 17
HELD = "ZR_Held"
HOST = "127.0.0.1"

tango = None

# Client B: one request per line on stdin (JSON: the request and its
# argument), one answer per line on stdout (the value read, or the error).
CLIENT_B = textwrap.dedent("""
    import json, os, sys, tango
    sspd = tango.DeviceProxy(sys.argv[1])
    sspd.set_source(tango.DevSource.DEV)
    requests = {
        "pid": lambda _: os.getpid(),
        "Current": lambda v: sspd.write_attribute("Current", v),
        "RampTo": lambda v: sspd.command_inout("RampTo", v),
        "Sweep": lambda v: sspd.command_inout("Sweep", v),
        "Stop": lambda _: sspd.command_inout("Stop"),
        "StopSweep": lambda _: sspd.command_inout("StopSweep"),
    }
    for line in sys.stdin:
        name, argument = json.loads(line)
        try:
            answer = {"value": requests[name](argument)}
        except tango.DevFailed as failure:
            answer = {"reason": failure.args[0].reason, "desc": failure.args[0].desc}
        print(json.dumps(answer), flush=True)
    """)


class OtherClient:
    """Client B, in a process of its own."""

    def __init__(self, device):
        self.process = subprocess.Popen([sys.executable, "-c", CLIENT_B, device], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.pid = self.request("pid")["value"]

    def request(self, name, argument=None):
        self.process.stdin.write(json.dumps([name, argument]) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("client B ended (exit code %r)" % self.process.wait())
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.process.stdout.close()


def current(proxy):
    return proxy.read_attribute("Current").value


def holder(proxy):
    return proxy.read_attribute("Holder").value


def points(proxy):
    """PyTango reads an empty spectrum as None."""
    value = proxy.read_attribute("SweepCurrent").value
    return 0 if value is None else len(value)


def wait_subscriptions_live(proxy):
    """Returns once the server sends this client's subscriptions made so far.
    Tango's first event of a subscription is a read; what the server pushes
    reaches the client only once the subscription has travelled to the
    server's publisher, which a loaded machine takes its time over. A
    periodic event of a subscription made after them comes the same way,
    behind them."""
    came = threading.Event()
    count = [0]

    def periodic(event):
        if not event.err:
            count[0] += 1
            if count[0] >= 2:
                came.set()

    subscription = proxy.subscribe_event("Current", tango.EventType.PERIODIC_EVENT, periodic)
    try:
        if not came.wait(base.SETTLE_S):
            raise AssertionError("no periodic event of Current came")
    finally:
        proxy.unsubscribe_event(subscription)


def ramp_by(pid):
    return "a ramp by %s (pid %d)" % (HOST, pid)


def sweep_by(pid):
    return "a sweep by %s (pid %d)" % (HOST, pid)


class HolderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = base.Server(extra=["--rate", RATE])  # the later --rate counts

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.sspd = self.srv.proxy("sspd%d" % SSPD)
        self.b = OtherClient(self.srv.base + "sspd%d#dbase=no" % SSPD)
        self.addCleanup(self.b.close)
        self.addCleanup(self.back_to_zero)
        self.a_pid = os.getpid()

    def back_to_zero(self):
        self.sspd.Stop()
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON, "ON")
        self.sspd.write_attribute("Current", 0.0)
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON and abs(current(self.sspd)) < 1e-3,
                      "ON at 0 uA", timeout=30)

    def assertHeldBy(self, answer, text, stop):
        self.assertEqual(answer.get("reason"), HELD, answer)
        self.assertEqual(answer["desc"], "held by %s: it must end or be stopped (%s) first; nothing sent." % (text, stop))

    def assertTaken(self, answer):
        self.assertNotIn("reason", answer, answer)

    def test_a_another_clients_requests_wait_for_the_holders_ramp(self):
        events = []
        seen = threading.Condition()

        def changed(event):
            if not event.err:
                with seen:
                    # Tango may deliver one value twice: the changes are what counts.
                    if events[-1:] != [event.attr_value.value]:
                        events.append(event.attr_value.value)
                    seen.notify_all()

        subscription = self.sspd.subscribe_event("Holder", tango.EventType.CHANGE_EVENT, changed)
        self.addCleanup(self.sspd.unsubscribe_event, subscription)
        # Else a push before the subscription took hold is lost, and the "" after it is taken for the first one's.
        wait_subscriptions_live(self.sspd)
        self.assertEqual(holder(self.sspd), "")

        self.sspd.write_attribute("Current", A_TARGET_UA)
        self.assertEqual(self.sspd.state(), tango.DevState.MOVING)
        self.assertEqual(holder(self.sspd), ramp_by(self.a_pid))
        requests = [("Current", B_TARGET_UA), ("RampTo", B_TARGET_UA), ("Sweep", SWEEP_ARGS)]
        for name, argument in requests:
            with self.subTest(refused=name):
                self.assertHeldBy(self.b.request(name, argument), ramp_by(self.a_pid), "Stop")
        # A's ramp goes on toward A's target, and nothing of B's was sent.
        base.wait_for(lambda: current(self.sspd) >= 1.0, "A's ramp under way")
        self.assertEqual(self.sspd.state(), tango.DevState.MOVING)
        self.assertEqual(holder(self.sspd), ramp_by(self.a_pid))
        self.assertGreaterEqual(min(self.srv.set_currents()), 0.0)

        # Stop is every client's: B's ends A's ramp short of its target, and the module is no one's.
        self.assertTaken(self.b.request("Stop"))
        self.assertEqual(holder(self.sspd), "")
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON, "ON after B's Stop")
        self.assertLess(current(self.sspd), A_TARGET_UA - 0.5)
        self.assertGreaterEqual(min(self.srv.set_currents()), 0.0)

        # Now B's target is taken and B holds the module against A.
        self.assertTaken(self.b.request("Current", B_TARGET_UA))
        self.assertEqual(holder(self.sspd), ramp_by(self.b.pid))
        with self.assertRaises(tango.DevFailed) as refused:
            self.sspd.write_attribute("Current", A_TARGET_UA)
        self.assertEqual(refused.exception.args[0].reason, HELD)
        self.assertTrue(refused.exception.args[0].desc.startswith("held by " + ramp_by(self.b.pid)),
                        refused.exception.args[0].desc)
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON
                      and abs(current(self.sspd) - B_TARGET_UA) < 1e-3, "ON at B's target")
        self.assertEqual(holder(self.sspd), "")
        self.assertAlmostEqual(self.srv.set_currents()[-1], B_TARGET_UA, places=3)
        with seen:
            seen.wait_for(lambda: events[-1:] == [""], timeout=base.SETTLE_S)
            self.assertEqual(events, ["", ramp_by(self.a_pid), "", ramp_by(self.b.pid), ""])

    def test_b_the_holder_replaces_its_own_ramp(self):
        self.sspd.write_attribute("Current", A_TARGET_UA)
        base.wait_for(lambda: current(self.sspd) >= 1.0, "the ramp under way")
        # Another proxy of the same process is the same client.
        self.srv.proxy("sspd%d" % SSPD).command_inout("RampTo", 1.5)
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON
                      and abs(current(self.sspd) - 1.5) < 1e-3, "ON at the new target")
        self.assertLess(max(self.srv.set_currents()), A_TARGET_UA)

    def test_c_a_sweep_is_held_until_stopped(self):
        self.sspd.Sweep(SWEEP_ARGS)
        base.wait_for(lambda: points(self.sspd) >= 2, "the sweep's points")
        self.assertEqual(holder(self.sspd), sweep_by(self.a_pid))
        for name, argument in [("Current", B_TARGET_UA), ("Sweep", SWEEP_ARGS)]:
            with self.subTest(refused=name):
                self.assertHeldBy(self.b.request(name, argument), sweep_by(self.a_pid), "Stop, StopSweep")
        self.assertEqual(self.sspd.SweepResult, "running")
        # StopSweep from B: the sweep ramps back, and B's target follows from there.
        self.assertTaken(self.b.request("StopSweep"))
        self.assertEqual(holder(self.sspd), "")
        self.assertTaken(self.b.request("Current", B_TARGET_UA))
        self.assertEqual(holder(self.sspd), ramp_by(self.b.pid))
        base.wait_for(lambda: self.sspd.state() == tango.DevState.ON
                      and abs(current(self.sspd) - B_TARGET_UA) < 1e-3, "ON at B's target", timeout=30)
        self.assertEqual(self.sspd.SweepResult, "stopped")
        self.assertLess(points(self.sspd), SWEEP_POINTS)


if __name__ == "__main__":
    if len(sys.argv) < 3 or not os.path.exists(sys.argv[2]):
        print("zrtango was not built (%s)" % (sys.argv[2:] or "no path given"))
        sys.exit(1)
    base.ZRSIM, base.ZRTANGO = sys.argv[1], sys.argv[2]
    import tango
    base.tango = tango
    unittest.main(argv=sys.argv[:1], verbosity=2)
