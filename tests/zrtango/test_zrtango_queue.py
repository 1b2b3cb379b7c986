"""zrtango's modules side by side: ramps on two modules at once, and the end during a ramp.

Run by ctest: test_zrtango_queue.py ZRSIM ZRTANGO. A missing server is a
failure, never a skip.
"""

import os
import re
import signal
import struct
import sys
import threading
import time
import unittest

import test_zrtango as base

# The rate of the case: a ramp of 4 uA takes 4 s on its own, 8 s
# when two ramps take turns.
RATE = "1"
TARGET_UA = 4.0
BOTH_WITHIN_S = 6.0
PAIR = (5, 6)
TEMP = base.TEMP
# The modules the shared fixture waits for, and the pair.
MODULES = ["--module", "%d:ZR7SDM0V1" % base.SSPD] + \
    [a for address in PAIR for a in ("--module", "%d:ZR7SDM0V1" % address)] + \
    ["--module", "%d:ZR7TDM0V1" % TEMP]
# The server's end: Tango's own shutdown, then at most the service's limit.
END_S = 10.0
TEMP_ANSWER_MS = 300
# Request codes: an SSPD module's set current, a temperature module's commutator.
SET_CURRENT, SET_COMMUTATOR = 18, 25
SANITIZER = re.compile(r"Sanitizer|runtime error:")

tango = None


class PairServer(base.Server):
    """The shared fixture with two more SSPD modules, ramping at 1 uA/s."""

    def __init__(self, sim_extra=()):
        self.sim_extra = list(sim_extra)
        super().__init__(extra=["--rate", RATE])  # the later --rate counts
        for address in PAIR:
            base.wait_for(lambda: self.proxy("sspd%d" % address).state() == tango.DevState.ON,
                          "sspd%d ON" % address)

    def start_sim(self, *extra):
        super().start_sim(*(MODULES + self.sim_extra + list(extra)))

    def traffic(self):
        """The simulator's log as (direction, frame bytes) and ("--", note) entries."""
        entries = []
        for line in self.sim_log_text().splitlines():
            frame = re.match(r"(<-|->) \d+ bytes: (.*)$", line)
            if frame:
                entries.append((frame.group(1), bytes(int(h, 16) if h else ord(c)
                                                      for h, c in re.findall(r"\\x([0-9a-f]{2})|(.)", frame.group(2)))))
            elif line.startswith("-- "):
                entries.append(("--", line[3:]))
        return entries

    def requests(self, address, code):
        """The requests with this code that the simulated module received, oldest first."""
        return [frame for direction, frame in self.traffic()
                if direction == "<-" and frame[:2] == bytes((address, code))]

    def end(self):
        """SIGTERM; the exit code and what the server wrote to stderr."""
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(timeout=END_S)
        except base.subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
            return None, "did not end within %g s" % END_S
        errors = self.server.stderr.read().decode("utf-8", "replace")
        return self.server.returncode, errors

    def drop(self):
        if self.server.poll() is None:
            self.server.kill()
            self.server.wait()
        self.server.stderr.close()
        if self.sim.poll() is None:
            self.stop_sim()
        self.sim_log.close()
        os.unlink(self.sim_log.name)


def current(proxy):
    return proxy.read_attribute("Current").value


class QueueTest(unittest.TestCase):
    def serve(self, *sim_extra):
        self.srv = PairServer(sim_extra)
        self.addCleanup(self.srv.drop)
        self.pair = [self.srv.proxy("sspd%d" % address) for address in PAIR]

    def assertEndsCleanly(self):
        code, errors = self.srv.end()
        self.assertEqual(code, 0, errors)
        self.assertIsNone(SANITIZER.search(errors), errors)

    def test_two_ramps_move_together(self):
        self.serve()
        # Both targets written at the same moment, from two clients' threads.
        ready = threading.Barrier(len(self.pair))
        failures = []

        def write(proxy):
            ready.wait()
            try:
                proxy.write_attribute("Current", TARGET_UA)
            except tango.DevFailed as failure:
                failures.append(failure)

        writers = [threading.Thread(target=write, args=(p,)) for p in self.pair]
        start = time.monotonic()
        for writer in writers:
            writer.start()
        for writer in writers:
            writer.join()
        self.assertEqual(failures, [])
        reached = {}
        while time.monotonic() - start < BOTH_WITHIN_S and len(reached) < len(self.pair):
            for address, proxy in zip(PAIR, self.pair):
                if address not in reached and proxy.state() == tango.DevState.ON \
                        and abs(current(proxy) - TARGET_UA) < 0.01:
                    reached[address] = time.monotonic() - start
            time.sleep(0.05)
        self.assertEqual(sorted(reached), list(PAIR),
                         "at %g uA within %g s: %r; now %r" % (TARGET_UA, BOTH_WITHIN_S, reached,
                                                              [current(p) for p in self.pair]))
        self.assertEndsCleanly()

    def test_sigterm_during_a_ramp_ramps_to_zero_and_ends_cleanly(self):
        # The temperature module answers late: an end that did not wait for
        # the commutator's answer would close the connection before it.
        self.serve("--fault", "delay=%d@%d" % (TEMP_ANSWER_MS, TEMP))
        ramping = self.pair[0]
        ramping.write_attribute("Current", 2 * TARGET_UA)
        base.wait_for(lambda: current(ramping) > 1.0, "the ramp under way")
        self.assertEqual(ramping.state(), tango.DevState.MOVING)
        before = len(self.srv.traffic())
        writes = len(self.srv.requests(PAIR[0], SET_CURRENT))
        code, errors = self.srv.end()
        self.assertEqual(code, 0, errors)
        self.assertIsNone(SANITIZER.search(errors), errors)
        # The ramp up stopped at its next step, and the way out ramped the module down to 0, saying so.
        points = [struct.unpack("<f", frame[3:7])[0] * 1e6 for frame in self.srv.requests(PAIR[0], SET_CURRENT)]
        self.assertLess(max(points), 2 * TARGET_UA - 1.0, points)
        # At most the write in flight at the signal goes up; from there on every step goes down.
        way_out = points[writes + 1:]
        self.assertEqual(way_out, sorted(way_out, reverse=True), points)
        self.assertAlmostEqual(points[-1], 0.0, places=3)
        self.assertRegex(errors, r"module %d: ramping the bias from .* to 0(\.0+)? uA on the way out" % PAIR[0])
        self.assertRegex(errors, r"module %d: the bias is at 0" % PAIR[0])
        # The commutator was switched off and answered, and only then the connection closed.
        after = self.srv.traffic()[before:]
        off = ("<-", bytes((TEMP, SET_COMMUTATOR, 1, 0)))
        self.assertIn(off, after)
        rest = after[after.index(off):]
        answered = [k for k, (direction, frame) in enumerate(rest)
                    if direction == "->" and frame[:2] == bytes((TEMP, SET_COMMUTATOR))]
        self.assertTrue(answered, rest)
        self.assertIn(("--", "connection closed"), rest[answered[0]:])


if __name__ == "__main__":
    if len(sys.argv) < 3 or not os.path.exists(sys.argv[2]):
        print("zrtango was not built (%s)" % (sys.argv[2:] or "no path given"))
        sys.exit(1)
    base.ZRSIM, base.ZRTANGO = sys.argv[1], sys.argv[2]
    import tango
    base.tango = tango
    unittest.main(argv=sys.argv[:1], verbosity=2)
