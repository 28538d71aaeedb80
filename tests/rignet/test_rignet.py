"""The rig across hosts: each host a network namespace on one bridge, the broker and the coordinator
on hosts of their own, links delayed with jitter, cut, lossy; a host whose clock runs ahead.
Needs root (network namespaces, taps, nftables): without it each test fails saying so."""
import calendar
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netrig  # noqa: E402
from netrig import NetRig, sha256_of, wait_for  # noqa: E402

MISSING = netrig.missing_tools()


def by_serial(answer):
    return {c["serial"]: c for c in answer["cameras"]}


def moment_of(take_id):
    """A take's moment (us) from its id, to the millisecond: 20270104T044052.490Z-f1cd."""
    stamp = take_id.split("Z")[0]
    seconds = calendar.timegm(time.strptime(stamp[:15], "%Y%m%dT%H%M%S"))
    return int(seconds * 1e6) + int(stamp[16:19]) * 1000


@unittest.skipIf(MISSING, f"skipped: {MISSING}")
class NetCase(unittest.TestCase):
    hosts, cameras, delay, clock_ahead_ms, delays = 2, 4, "2+1", None, None

    def setUp(self):
        if netrig.needs():
            self.fail("these tests need root: they make network namespaces, taps and nftables rules "
                      "(CI runs as root; run ctest as root)")
        self.net = NetRig(self.hosts, self.cameras, delay=self.delay, clock_ahead_ms=self.clock_ahead_ms,
                          delays=self.delays)
        self.addCleanup(self.net.stop)
        self.net.__enter__()
        self.net.start_agents()
        self.net.wait_online()
        self.collect = os.path.join(self.net.tmp, "gathered")

    def shoot(self, *extra):
        return self.net.rig("shoot", "--mf", "--collect", self.collect, "--expect", str(len(self.net.serials)),
                            *extra)

    def assert_gathered(self, answer, serials=None):
        """Every camera ok, its picture on disk with the SHA-256 its agent reported."""
        cams = by_serial(answer)
        if serials is None:
            serials = self.net.serials
            self.assertEqual(sorted(cams), sorted(serials), answer)
        for s in serials:
            c = cams[s]
            self.assertEqual(c["status"], "ok", c)
            path = os.path.join(self.collect, answer["take"], s + ".jpg")
            self.assertEqual(c["path"], path)
            self.assertEqual(os.path.getsize(path), c["size"], path)
            self.assertEqual(sha256_of(path), c["sha256"], path)

    def assert_files(self, count):
        """Exactly `count` pictures gathered, none half-written: nothing lost, nothing twice."""
        pictures = [f for _, _, files in os.walk(self.collect) for f in files]
        self.assertEqual(len(pictures), count, sorted(pictures))
        self.assertFalse([f for f in pictures if not f.endswith(".jpg")])

    def assert_shot_once(self, takes):
        """Each camera pressed once per take: nothing shot twice, nothing skipped."""
        counts = {s: len(a.presses()) for s, a in self.net.agents.items()}
        self.assertEqual(counts, {s: takes for s in counts})

    def true_presses(self, take_index, serials):
        """Each camera's press in the take on the real clock: a faked host's log reads ahead by its offset."""
        out = {}
        for s in serials:
            a = self.net.agents[s]
            ahead = (self.clock_ahead_ms or {}).get(a.host, 0)
            out[s] = a.presses()[take_index] - ahead * 1000
        return out


class Many64Test(NetCase):
    """8 hosts x 8 cameras, 2 +- 1 ms links: 10 takes, 640 pictures gathered whole."""
    hosts, cameras = 8, 8

    def test_ten_takes(self):
        skews = []
        for _ in range(10):
            status, answer = self.shoot("--in", "500ms")
            self.assertEqual(status, 0, answer["counts"])
            self.assert_gathered(answer)
            skews.append(answer["skew_us"])
        self.assert_files(640)
        self.assert_shot_once(10)
        print(f"skew per take (us, as reported): {skews}")


class PartitionTest(NetCase):
    """A host cut off after its agents armed the take: the take ends on time naming them unreachable;
    once healed, their reports and pictures come, marked late; nothing lost, nothing shot twice."""
    hosts = 3

    def test_partition_heals(self):
        victim = 3
        cut = self.net.serials_of(victim)
        watch = self.net.watch_states()
        self.addCleanup(watch.close)
        shot = self.net.rig_async("shoot", "--mf", "--collect", self.collect, "--in", "3s", "--timeout", "2",
                                  "--late", "60")
        armed = wait_for(f"the agents of host {victim} busy with the take (armed)",
                         lambda: (lambda st: {st[s]["take"] for s in cut} if all(
                             st.get(s, {}).get("busy") for s in cut) else None)(watch.get()), 30)
        self.assertEqual(len(armed), 1, armed)
        take = armed.pop()
        self.net.partition(victim)
        healed = False
        try:
            # held past the take's end on time (its moment + --timeout), so the take ends with them cut off
            end = moment_of(take) / 1e6 + 2 + 1
            wait_for("the take's on-time end to pass", lambda: time.time() > end or None, 30)
            self.net.heal(victim)
            healed = True
        finally:
            if not healed:
                self.net.heal(victim)
        status, answer = shot.result(timeout=120)
        self.assertEqual(status, 0, answer)
        self.assertEqual(answer["take"], take)
        self.assertEqual(answer["unreachable_on_time"], sorted(cut))
        self.assertEqual(answer["late"], len(cut))
        self.assertIn(f"take {take} ended on time; unreachable: {', '.join(sorted(cut))}", shot.stderr)
        self.assert_gathered(answer)
        for c in answer["cameras"]:
            self.assertEqual(c["late"], c["serial"] in cut, c)
            # the cut-off cameras still pressed at the moment: they had the take
            self.assertLess(abs(c["press_us"] - answer["at_us"]), 50_000, c)
        self.assert_shot_once(1)
        self.assert_files(len(self.net.serials))
        status, answer = self.shoot("--in", "500ms")
        self.assertEqual(status, 0, answer)
        self.assert_gathered(answer)
        self.assert_files(2 * len(self.net.serials))


class BrokerRestartTest(NetCase):
    """The broker restarted while a take is armed: its moment passes with no broker; the agents
    reconnect by themselves, their reports come, every picture is gathered, none shot twice."""

    def test_restart_during_take(self):
        watch = self.net.watch_states()
        self.addCleanup(watch.close)
        shot = self.net.rig_async("shoot", "--mf", "--collect", self.collect, "--in", "2s", "--timeout", "30")
        armed = wait_for("every agent busy with the take (armed)",
                         lambda: (lambda st: {st[s]["take"] for s in self.net.serials} if all(
                             st.get(s, {}).get("busy") for s in self.net.serials) else None)(watch.get()), 30)
        take = armed.pop()
        self.net.stop_broker()
        wait_for("the take's moment to pass with no broker",
                 lambda: time.time() > moment_of(take) / 1e6 + 0.5 or None, 30)
        self.net.start_broker()
        status, answer = shot.result(timeout=120)
        self.assertEqual(status, 0, answer)
        self.assert_gathered(answer)
        self.assert_shot_once(1)
        self.assert_files(len(self.net.serials))
        self.net.wait_online()
        status, answer = self.shoot("--in", "500ms")
        self.assertEqual(status, 0, answer)
        self.assert_shot_once(2)


class KillDuringTakeTest(NetCase):
    """An agent killed once it armed the take: said offline by its will, it is missing once that has
    stood for a moment (a broker going down says every will too, and is told apart by our own link
    dropping); the others are gathered, and the take does not wait out its timeout."""

    def test_killed_armed(self):
        watch = self.net.watch_states()
        self.addCleanup(watch.close)
        victim = self.net.serials[0]
        shot = self.net.rig_async("shoot", "--mf", "--collect", self.collect, "--in", "2s", "--timeout", "60")
        wait_for(f"agent {victim} busy with the take (armed)", lambda: watch.get().get(victim, {}).get("busy"), 30)
        self.net.agents[victim].proc.kill()
        status, answer = shot.result(timeout=120)
        self.assertEqual(status, 1, answer)
        cams = by_serial(answer)
        self.assertEqual(cams[victim]["status"], "missing", cams[victim])
        self.assertIn("went offline during the take", cams[victim]["reason"])
        self.assert_gathered(answer, [s for s in self.net.serials if s != victim])
        self.assertLess(answer["request_to_last_ms"], 30_000, "the take waited out its timeout")


class LossTest(NetCase):
    """5 % of the packets on one host's link lost, both ways: takes complete, maybe later; nothing lost."""

    def test_lossy_link(self):
        self.net.lossy(3, 5)
        for i in range(5):
            status, answer = self.shoot("--in", "500ms", "--timeout", "30")
            self.assertEqual(status, 0, answer)
            self.assert_gathered(answer)
        self.assert_shot_once(5)
        self.assert_files(5 * len(self.net.serials))


class ClockTest(NetCase):
    """Host 3's agents 30 ms ahead, host 4's 250 ms, host 5 on a 50 ms link: the first measure their
    offset over the broker and press on the coordinator's clock; the second's offset is beyond the
    bound, a rig fault, not shot; the slow link's answers come late but count."""
    hosts, cameras = 4, 3
    clock_ahead_ms = {3: 30, 4: 250}
    delays = {5: "50+5"}

    def test_offsets(self):
        ahead, faulty = self.net.serials_of(3), self.net.serials_of(4)
        good = [s for s in self.net.serials if s not in faulty]
        for i in range(3):
            status, answer = self.shoot("--in", "800ms")
            self.assertEqual(status, 1, answer)
            cams = by_serial(answer)
            for s in faulty:
                self.assertEqual(cams[s]["status"], "failed", cams[s])
                self.assertIn("rig fault", cams[s]["reason"])
                self.assertRegex(cams[s]["reason"], r"\b2[45]\d ms ahead of the coordinator's")
            self.assert_gathered(answer, good)
            # Request/answer puts the truth within half the round trip of the estimate
            # (1 ms more for faketime's own rounding and the clocks' reading).
            for truth, serials in ((-30_000, ahead), (0, self.net.serials_of(5))):
                for s in serials:
                    self.assertIsNotNone(cams[s]["clock_offset_us"], cams[s])
                    self.assertLessEqual(abs(cams[s]["clock_offset_us"] - truth),
                                         cams[s]["clock_round_trip_us"] / 2 + 1_000, cams[s])
            presses = self.true_presses(i, good)
            spread = max(presses[s] for s in good) - min(presses[s] for s in good)
            # uncompensated host 3 would press 30 ms early; the bound leaves a loaded machine's wake-ups room
            self.assertLess(spread, 20_000, presses)
        states = self.net.states()
        for s in faulty:
            self.assertAlmostEqual(states[s]["clock_offset_us"], -250_000, delta=8_000)
            self.assertEqual(len(self.net.agents[s].presses()), 0)


if __name__ == "__main__":
    unittest.main()
