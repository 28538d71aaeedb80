"""A rig of agents on simulated cameras, driven through a broker of the test's own."""
import hashlib
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig_support  # noqa: E402
from rig_support import CLI, Rig, missing_tools, sha256_of, wait_for, START_TIMEOUT  # noqa: E402

MISSING = missing_tools()


def by_serial(answer):
    return {c["serial"]: c for c in answer["cameras"]}


@unittest.skipIf(MISSING, f"skipped: {MISSING}")
class RigCase(unittest.TestCase):
    serials = ["C01", "C02", "C03"]
    scenario = "rig3.json"

    def setUp(self):
        self.rig = Rig()
        self.addCleanup(self.rig.stop)
        self.rig.__enter__()
        for s in self.serials:
            self.rig.add(s, self.scenario)
        self.rig.wait_online(self.serials)

    def assert_all_ok(self, status, answer, serials):
        cams = by_serial(answer)
        self.assertEqual(status, 0, answer)
        self.assertEqual(sorted(cams), sorted(serials))
        for s in serials:
            self.assertEqual(cams[s]["status"], "ok", cams[s])


class ManyTest(RigCase):
    """16 agents, 10 takes: every picture gathered whole, nothing left on the agents."""
    serials = [f"R{n:02d}" for n in range(1, 17)]
    scenario = "rig16.json"

    def test_ten_takes(self):
        collect = os.path.join(self.rig.tmp, "gathered")
        skews = []
        moments = []
        for _ in range(10):
            status, answer = self.rig.shoot("--in", "300ms", "--expect", "16", "--collect", collect)
            self.assert_all_ok(status, answer, self.serials)
            for cam in answer["cameras"]:
                path = os.path.join(collect, answer["take"], cam["serial"] + ".jpg")
                self.assertEqual(cam["path"], path)
                self.assertEqual(os.path.getsize(path), cam["size"])
                self.assertEqual(sha256_of(path), cam["sha256"], path)
                self.assertGreaterEqual(cam["press_us"], answer["at_us"])
            skews.append(answer["skew_us"])
            moments.append(answer["at_us"])
        # At the press itself: the simulator stamps each call with the wall clock.
        releases = {}
        for agent in self.rig.agents.values():
            releases[agent.serial] = [c["wall_us"] for c in agent.calls("SendCommand")
                                      if c["args"]["command"] == 0 and c["args"]["param"] == 1]
            self.assertEqual(len(releases[agent.serial]), 10, agent.serial)
            for at, pressed in zip(moments, releases[agent.serial]):
                self.assertGreaterEqual(pressed, at, f"{agent.serial} pressed before the take's moment")
        at_press = [max(r[i] for r in releases.values()) - min(r[i] for r in releases.values()) for i in range(10)]
        print(f"skew per take (us, the release calls in the call logs): {at_press}")
        pictures = [f for _, _, files in os.walk(collect) for f in files]
        self.assertEqual(len(pictures), 160)
        self.assertFalse([f for f in pictures if f.endswith(".part")])
        # A picture proven whole where it was gathered is let go by its agent.
        for agent in self.rig.agents.values():
            wait_for(f"agent {agent.serial}'s pictures let go",
                     lambda a=agent: not os.listdir(a.save_dir) or None, START_TIMEOUT)
            self.assertEqual(len(agent.calls("SendCommand")) > 0, True)
        print(f"skew per take (us, the agents' press moments): {skews}")
        for agent in self.rig.agents.values():
            self.assertEqual(agent.leave(), 0, agent.stderr_text())
        states = self.rig.states()
        self.assertTrue(all(states[s]["state"] == "offline" and states[s]["reason"] == "the agent left"
                            for s in self.serials), states)


class KillTest(RigCase):
    """An agent killed: offline through its last will, and named missing by the next take."""

    def test_kill(self):
        victim = self.rig.agents["C02"]
        victim.kill()
        start = time.monotonic()
        self.rig.wait_states("C02's last will (offline)", lambda s: s["C02"]["state"] == "offline")
        print(f"offline {time.monotonic() - start:.3f} s after kill -9 (the last will; socket closed)")
        status, answer = self.rig.shoot("--in", "300ms")
        cams = by_serial(answer)
        self.assertEqual(status, 1, answer)
        self.assertEqual(cams["C02"]["status"], "missing")
        self.assertIn("lost", cams["C02"]["reason"])
        self.assertEqual([cams[s]["status"] for s in ("C01", "C03")], ["ok", "ok"])
        self.assertEqual(answer["counts"], {"ok": 2, "failed": 0, "missing": 1})

    def test_leaves_cleanly(self):
        """SIGTERM and Ctrl-C (SIGINT) end an agent as its stdin's end does: offline said, camera and SDK let go."""
        for serial, how in (("C01", signal.SIGTERM), ("C02", signal.SIGINT)):
            agent = self.rig.agents[serial]
            agent.proc.send_signal(how)
            try:
                agent.proc.wait(START_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.fail(f"{serial} did not leave within {START_TIMEOUT} s of {how.name}")
            self.assertEqual(agent.proc.returncode, 0, agent.stderr_text())
            self.assertEqual([c["op"] for c in agent.calls("Disconnect")], ["Disconnect"], serial)
            self.assertEqual(len(agent.calls("Release")), 1, serial)
        states = self.rig.states()
        self.assertEqual([(states[s]["state"], states[s]["reason"]) for s in ("C01", "C02")],
                         [("offline", "the agent left")] * 2)

    def test_hung(self):
        """A hung agent (stopped) is offline once the broker misses its keepalives; resumed, it comes back."""
        hung = self.rig.agents["C03"]
        hung.proc.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: hung.proc.poll() is None and hung.proc.send_signal(signal.SIGCONT))
        start = time.monotonic()
        # 3 x the 5 s keepalive, and the broker's own look every few seconds: a bound, not a measure
        self.rig.wait_states("C03 offline after its keepalives stopped", lambda s: s["C03"]["state"] == "offline",
                             timeout=30)
        print(f"hung agent offline after {time.monotonic() - start:.1f} s")
        hung.proc.send_signal(signal.SIGCONT)
        self.rig.wait_online(["C03"], timeout=30)
        status, answer = self.rig.shoot("--in", "300ms")
        self.assert_all_ok(status, answer, self.serials)


class LinkLostTest(RigCase):
    """A camera whose link drops: its reason; the rest succeed; once back it shoots again."""
    serials = ["C01", "C02"]

    def setUp(self):
        super().setUp()
        self.rig.add("LOSSY", "lossy.json")
        self.rig.wait_online(["LOSSY"])

    def test_link_lost(self):
        self.rig.wait_states("LOSSY's camera link lost", lambda s: s["LOSSY"].get("camera") == "lost")
        status, answer = self.rig.shoot("--in", "300ms")
        cams = by_serial(answer)
        self.assertEqual(status, 1, answer)
        self.assertEqual(cams["LOSSY"]["status"], "failed")
        self.assertIn("not connected", cams["LOSSY"]["reason"])
        self.assertEqual([cams[s]["status"] for s in self.serials], ["ok", "ok"])
        self.rig.wait_states("LOSSY's camera connected again", lambda s: s["LOSSY"].get("camera") == "connected",
                             timeout=30)
        status, answer = self.rig.shoot("--in", "300ms")
        self.assert_all_ok(status, answer, self.serials + ["LOSSY"])


class BadTakeTest(RigCase):
    """Takes that cannot be shot as asked are refused with a reason, and nothing fires."""
    serials = ["C01", "C02"]

    def subscribe_reports(self):
        """Follows every agent's reports; returns a function giving the next (serial, report)."""
        subscriber = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.rig.broker.port), "-q", "1", "-v",
             "-t", f"tessarin/rig/{self.rig.name}/agent/+/report", "-W", str(START_TIMEOUT)],
            stdout=subprocess.PIPE, text=True)

        def end_subscriber():
            if subscriber.poll() is None:
                subscriber.kill()
            subscriber.wait()
            subscriber.stdout.close()
        self.addCleanup(end_subscriber)
        # The subscription is in place once a probe on its topics comes through.
        probe_topic = f"tessarin/rig/{self.rig.name}/agent/probe/report"
        stop = threading.Event()

        def probe():
            while not stop.is_set():
                self.rig.broker.publish(probe_topic, "probe")
                stop.wait(0.1)
        prober = threading.Thread(target=probe)
        prober.start()
        first = subscriber.stdout.readline()
        stop.set()
        prober.join()
        self.assertEqual(first, f"{probe_topic} probe\n", "mosquitto_sub ended before its subscription came through")

        def next_report():
            line = subscriber.stdout.readline()
            while line.startswith(probe_topic):
                line = subscriber.stdout.readline()
            if not line:
                self.fail(f"no report within mosquitto_sub's {START_TIMEOUT} s")
            topic, _, payload = line.partition(" ")
            return topic.split("/")[-2], json.loads(payload)
        return next_report

    def test_twice(self):
        """A take delivered twice is shot once."""
        next_report = self.subscribe_reports()
        take = json.dumps({"v": 1, "take": "twice", "at_us": int(time.time() * 1e6) + 1_500_000, "mode": "mf"})
        self.rig.broker.publish(f"tessarin/rig/{self.rig.name}/take", take)
        self.rig.broker.publish(f"tessarin/rig/{self.rig.name}/take", take)
        # Each agent shoots its takes in order: once the next take is reported, a second shot would have been.
        after = json.dumps({"v": 1, "take": "after", "at_us": int(time.time() * 1e6) + 3_000_000, "mode": "mf"})
        self.rig.broker.publish(f"tessarin/rig/{self.rig.name}/take", after)
        seen = []
        while sorted(s for s, r in seen if r["take"] == "after") != self.serials:
            seen.append(next_report())
        for serial in self.serials:
            mine = [r["take"] for s, r in seen if s == serial]
            self.assertEqual(mine, ["twice", "after"], serial)
            self.assertTrue(all(r["ok"] for s, r in seen if s == serial), seen)
            presses = [c for c in self.rig.agents[serial].calls("SendCommand")
                       if c["args"]["command"] == 0 and c["args"]["param"] == 1]
            self.assertEqual(len(presses), 2, serial)

    def test_refused(self):
        next_report = self.subscribe_reports()
        now = int(time.time() * 1e6)
        cases = [
            ("not json", "not a JSON object"),
            (json.dumps({"v": 2, "take": "a", "at_us": now + 5_000_000}), '"v" must be 1'),
            (json.dumps({"v": 1, "take": "../x", "at_us": now + 5_000_000}), '"take" must be'),
            (json.dumps({"v": 1, "take": "b", "at_us": "soon"}), '"at_us" must be'),
            (json.dumps({"v": 1, "take": "c", "at_us": now + 5_000_000, "mode": "auto"}), '"mode" must be'),
            (json.dumps({"v": 1, "take": "d", "at_us": now - 2_000_000}), "ms past"),
            # Sent 30 ms ahead, it may arrive late on a loaded machine: refused either way
            # (rig.Takes tells the two apart on fixed clocks).
            (json.dumps({"v": 1, "take": "e", "at_us": now + 30_000}), ("too soon to arm", "ms past")),
            (json.dumps({"v": 1, "take": "f", "at_us": now + 3_600_000_000}), "more than 600 s"),
        ]
        for payload, _ in cases:
            self.rig.broker.publish(f"tessarin/rig/{self.rig.name}/take", payload)
        reasons = {}
        for _ in range(len(cases) * len(self.serials)):
            serial, report = next_report()
            self.assertEqual(report["v"], 1)
            self.assertTrue(report["refused"], report)
            self.assertFalse(report["ok"])
            reasons.setdefault(serial, []).append(report["reason"])
        for serial in self.serials:
            for (payload, expected), reason in zip(cases, reasons[serial]):
                expected = expected if isinstance(expected, tuple) else (expected,)
                self.assertTrue(any(e in reason for e in expected), f"{payload}: {reason}")
        for agent in self.rig.agents.values():
            self.assertEqual(agent.calls("SendCommand"), [], "nothing is fired for a refused take")
        # The command line refuses such a take itself.
        status, answer = self.rig.shoot("--in", "50ms")
        self.assertEqual((status, answer["kind"]), (2, "usage"))


class BrokerRestartTest(RigCase):
    """The broker restarted between takes: the agents reconnect and resubscribe by themselves."""

    def test_restart(self):
        status, answer = self.rig.shoot("--in", "300ms")
        self.assert_all_ok(status, answer, self.serials)
        self.rig.broker.restart()
        self.rig.wait_online(self.serials, timeout=30)
        status, answer = self.rig.shoot("--in", "300ms")
        self.assert_all_ok(status, answer, self.serials)


class SameSerialTest(RigCase):
    """A second agent on a serial another holds is refused, named, and the first keeps it."""
    serials = ["C01"]

    def test_second_refused(self):
        twin = self.rig.add("C01", tag="-twin")
        try:
            twin.proc.wait(START_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the second agent on C01 did not stop within {START_TIMEOUT} s")
        self.assertEqual(twin.proc.returncode, 1)
        self.assertIn("camera C01 is already held by the agent on", twin.stderr_text())
        self.assertEqual(twin.calls("Connect"), [], "the camera is not touched")
        status, answer = self.rig.shoot("--in", "300ms")
        self.assertEqual(by_serial(answer)["C01"]["status"], "ok", answer)
        # The camera itself is held by one process: another refused by the SDK, with its code.
        log = os.path.join(self.rig.tmp, "other.jsonl")
        other = subprocess.run([CLI, "--json", "--serial", "C01", "shoot", "--save-dir", os.path.join(self.rig.tmp, "x")],
                               capture_output=True, text=True, env=self.rig.sim_env(self.scenario, log),
                               timeout=START_TIMEOUT * 3)
        self.assertEqual(other.returncode, 1, other.stderr)
        with open(log) as f:
            connects = [c for c in map(json.loads, f) if c["op"] == "Connect"]
        self.assertTrue(connects and all(c["result"] == 0x8005 for c in connects), connects)
        # Another camera of the same rig is free.
        free = subprocess.run([CLI, "--serial", "C02", "get", "iso"], capture_output=True, text=True,
                              env=self.rig.sim_env(self.scenario, log), timeout=START_TIMEOUT * 3)
        self.assertEqual(free.returncode, 0, free.stderr)

    def test_no_such_camera(self):
        """An agent without its camera stops, and its state says why."""
        lost = self.rig.add("NOPE")
        try:
            lost.proc.wait(START_TIMEOUT * 3)
        except subprocess.TimeoutExpired:
            self.fail("the agent without a camera did not stop")
        self.assertEqual(lost.proc.returncode, 1, lost.stderr_text())
        self.assertIn("NOPE", lost.stderr_text())
        state = self.rig.states()["NOPE"]
        self.assertEqual(state["state"], "offline")
        self.assertTrue(state["reason"].startswith("the agent stopped: ") and "NOPE" in state["reason"], state)


class PageApiTest(RigCase):
    """tessarin rig serve's routes: the token, the same-site rule, a take, and only gathered pictures."""
    serials = ["C01", "C02"]

    def request(self, method, path, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=START_TIMEOUT * 3)
        try:
            conn.request(method, path, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.getheader("Content-Type"), r.read()
        finally:
            conn.close()

    def test_routes(self):
        token_file = os.path.join(self.rig.tmp, "token")
        with open(token_file, "w") as f:
            f.write("s3cret-token\n")
        server = subprocess.Popen(
            [CLI, "rig", "serve", "--broker", self.rig.broker.address, "--rig", self.rig.name, "--listen",
             "127.0.0.1:0", "--collect", os.path.join(self.rig.tmp, "takes"), "--token-file", token_file],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def stop():
            server.terminate()
            server.wait(START_TIMEOUT)
            server.stdout.close()
        self.addCleanup(stop)
        self.port = int(re.search(r":(\d+)/$", server.stdout.readline().strip()).group(1))
        auth = {"Authorization": "Bearer s3cret-token"}
        self.assertEqual(self.request("GET", "/api/rig")[0], 401)
        status, _, body = self.request("GET", "/api/rig", auth)
        self.assertEqual(status, 200)
        self.assertEqual(sorted(c["serial"] for c in json.loads(body)["cameras"]), self.serials)
        self.assertEqual(self.request("POST", "/api/take", dict(auth, Origin="http://elsewhere.example"))[0], 403)
        self.assertEqual(self.request("POST", "/api/take?mode=auto", auth)[0], 400)
        status, _, body = self.request("POST", "/api/take?mode=mf", auth)
        take = json.loads(body)
        self.assertEqual((status, take["counts"]), (200, {"ok": 2, "failed": 0, "missing": 0}), take)
        status, kind, picture = self.request("GET", f"/pictures/{take['take']}/C01.jpg", auth)
        self.assertEqual((status, kind), (200, "image/jpeg"))
        self.assertEqual(sha256_of(by_serial(take)["C01"]["path"]), hashlib.sha256(picture).hexdigest())
        for path in (f"/pictures/{take['take']}/C01.png", f"/pictures/{take['take']}/..%2FC01.jpg",
                     "/pictures/../token.jpg", f"/pictures/{take['take']}/", "/pictures/x"):
            self.assertEqual(self.request("GET", path, auth)[0], 404, path)


class UsageTest(unittest.TestCase):
    """Bad usage is refused before anything is sent; no broker is refused with its address."""

    def run_cli(self, *args):
        p = subprocess.run([CLI, "--json", *args], capture_output=True, text=True, timeout=START_TIMEOUT * 3)
        return p.returncode, json.loads(p.stdout), p.stderr

    def test_usage(self):
        good = ["--broker", "127.0.0.1:1", "--rig", "r"]
        cases = [
            (["rig", "status", "--rig", "r"], "--broker is required"),
            (["rig", "status", "--broker", "h:0", "--rig", "r"], "--broker must be HOST or HOST:PORT"),
            (["rig", "status", "--broker", "h", "--rig", "a/b"], "--rig must be 1 to 64"),
            (["rig", "status", "--broker", "h"], "--rig must be 1 to 64"),
            (["rig", "shoot", *good, "--in", "99ms"], "--in must be a time from 100ms to 600s"),
            (["rig", "shoot", *good, "--in", "soon"], "--in must be a time"),
            (["rig", "shoot", *good, "--expect", "0"], "--expect must be a whole number"),
            (["rig", "shoot", *good, "--timeout", "-1"], "--timeout must be a number of seconds"),
            (["agent", *good, "--serial", "../etc"], "--serial must be 1 to 64"),
            (["agent", *good, "--serial", "S", "--save-dir", ""], "--save-dir must not be empty"),
        ]
        for args, message in cases:
            status, answer, stderr = self.run_cli(*args)
            self.assertEqual((status, answer["kind"]), (2, "usage"), args)
            self.assertIn(message, answer["error"], args)

    def test_no_broker(self):
        port = rig_support.free_port()  # nothing listens there
        status, answer, _ = self.run_cli("rig", "status", "--broker", f"127.0.0.1:{port}", "--rig", "r")
        self.assertEqual((status, answer["kind"]), (1, "not_connected"))
        self.assertIn(f"no MQTT broker answered at 127.0.0.1:{port}", answer["error"])


WINE_CLI = os.environ.get("TESSARIN_WINE_CLI")


@unittest.skipIf(MISSING or not WINE_CLI or not os.path.exists(CLI),
                 f"skipped: {MISSING or 'the Linux tool, ' + CLI + ', for the Linux agents'}")
class WineTest(RigCase):
    """tessarin.exe's agent under Wine, in one take with Linux agents, against the Linux broker."""
    serials = ["C01", "C02"]

    def setUp(self):
        super().setUp()
        self.rig.add("C03", wine_cli=WINE_CLI)
        self.rig.wait_online(["C03"], timeout=120)

    def test_take(self):
        collect = os.path.join(self.rig.tmp, "gathered")
        status, answer = self.rig.shoot("--in", "500ms", "--expect", "3", "--collect", collect)
        self.assert_all_ok(status, answer, self.serials + ["C03"])
        for cam in answer["cameras"]:
            self.assertEqual(sha256_of(cam["path"]), cam["sha256"])
        print(f"skew with one agent under Wine: {answer['skew_us']} us")
        self.assertEqual(self.rig.states()["C03"]["host"] != "", True)


if __name__ == "__main__":
    unittest.main()
