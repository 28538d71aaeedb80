"""The tessarin command-line host, run as a user runs it, on the simulated camera.

TESSARIN_CLI names the binary. Every run gets TESSARIN_SIM_SCENARIO pointing
at fast.json (short delays), or at a variant of it written by the test.
"""
import json
import os
import pty
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("TESSARIN_CLI", "tessarin")
with open(os.path.join(HERE, "fast.json"), encoding="utf-8") as f:
    FAST = json.load(f)


def is_jpeg(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"


class CliCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        self.addCleanup(self._tmp.cleanup)

    def scenario(self, **changes):
        """A variant of fast.json; returns its path."""
        s = json.loads(json.dumps(FAST))
        for key, value in changes.items():
            if key == "timing":
                s["timing"].update(value)
            else:
                s[key] = value
        path = os.path.join(self.tmp, "scenario-%d.json" % len(os.listdir(self.tmp)))
        with open(path, "w", encoding="utf-8") as f:
            json.dump(s, f)
        return path

    def run_cli(self, *args, scenario=None, stdin=None, timeout=60, **extra_env):
        env = dict(os.environ, **extra_env)
        env["TESSARIN_SIM_SCENARIO"] = scenario or os.path.join(HERE, "fast.json")
        return subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True, cwd=self.tmp, env=env,
                              timeout=timeout)

    def assert_one_line_fault(self, result, code, words):
        """The run ends with one line naming the fault; bad usage says nothing else at all."""
        self.assertEqual(result.returncode, code, result.stderr)
        lines = [l for l in result.stderr.splitlines() if l.strip()]
        faults = [l for l in lines if l.startswith("tessarin: ")]
        self.assertEqual(len(faults), 1, result.stderr)
        self.assertEqual(lines[-1], faults[0])
        self.assertIn(words, faults[0])
        if code == 2:
            self.assertEqual(len(lines), 1, result.stderr)


class ListTest(CliCase):
    def test_text_names_every_camera_with_its_position(self):
        r = self.run_cli("list")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["2 cameras", "0: Sim One", "1: Sim Two"])

    def test_json_parses(self):
        r = self.run_cli("list", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout),
                         {"count": 2, "cameras": [{"position": 0, "model": "Sim One"},
                                                  {"position": 1, "model": "Sim Two"}]})

    def test_no_camera(self):
        r = self.run_cli("--json", "list", scenario=self.scenario(cameras=[]))
        self.assertEqual(json.loads(r.stdout), {"count": 0, "cameras": []})


class ShootTest(CliCase):
    def test_two_shots_land_as_jpegs_and_are_printed(self):
        r = self.run_cli("shoot", "--count", "2", "--save-dir", "out/pics")
        self.assertEqual(r.returncode, 0, r.stderr)
        folder = os.path.join(self.tmp, "out", "pics")
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), 2)
        self.assertTrue(all(is_jpeg(os.path.join(folder, n)) for n in names))
        self.assertEqual(r.stdout.splitlines(), [os.path.join("out", "pics", n) for n in names])

    def test_default_folder_by_model_without_half_press_as_json(self):
        r = self.run_cli("shoot", "--mf", "--model", "Sim Two", "--json")
        self.assertEqual(r.returncode, 0, r.stderr)
        out = json.loads(r.stdout)
        self.assertEqual(out["save_dir"], os.path.join(os.path.realpath(self.tmp), "photos"))
        self.assertEqual(len(out["files"]), 1)
        self.assertTrue(is_jpeg(os.path.join(self.tmp, out["files"][0])))

    def test_existing_files_are_not_reported_again(self):
        os.makedirs(os.path.join(self.tmp, "photos"))
        with open(os.path.join(self.tmp, "photos", "TSIM0001.JPG"), "wb") as f:
            f.write(b"kept")
        r = self.run_cli("shoot", "--mf")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [os.path.join("photos", "TSIM0002.JPG")])

    def test_trace_lines_go_to_stderr(self):
        r = self.run_cli("--trace", "shoot", "--mf")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("trace: SONY: camera connected", r.stderr)
        self.assertRegex(r.stderr, r"trace: SONY DOWNLOAD COMPLETE: .*TSIM0001\.JPG")
        self.assertNotIn("trace:", r.stdout)

    def test_progress_rewrites_one_line_on_a_terminal(self):
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json"))
        with subprocess.Popen([CLI, "shoot", "--mf"], cwd=self.tmp, env=env, stdout=subprocess.PIPE,
                              stderr=slave) as p:
            os.close(slave)
            out, _ = p.communicate(timeout=60)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"\r\x1b[K", seen)
        self.assertNotIn(b"\r", out)


class FaultTest(CliCase):
    def test_camera_faults_exit_1_with_one_line(self):
        cases = [
            ("no camera", dict(cameras=[]), ["shoot"], "no camera found"),
            ("unknown model", {}, ["shoot", "--model", "sim one"], 'no camera of model "sim one"'),
            ("sdk will not start", dict(faults=[{"op": "Init"}]), ["list"], "could not be initialised"),
            ("download never comes", dict(timing={"download_ms": 600000}),
             ["shoot", "--mf", "--timeout", "0.3"], "no download arrived"),
            ("shot refused", dict(faults=[{"op": "SendCommand"}]), ["shoot", "--mf"], "refused the shot"),
            ("save folder refused", dict(faults=[{"op": "SetSaveInfo", "nth": 2}]), ["shoot"],
             "refused the save folder"),
            ("focus pulse refused", dict(faults=[{"op": "SetDeviceProperty"}]), ["focus"], "refused"),
            ("read fails", dict(faults=[{"op": "GetSelectDeviceProperties"}]), ["get", "iso"],
             "did not answer for iso"),
        ]
        for name, changes, args, words in cases:
            with self.subTest(name):
                self.assert_one_line_fault(self.run_cli(*args, scenario=self.scenario(**changes)), 1, words)

    def test_unconfirmed_write_reports_what_the_camera_says(self):
        r = self.run_cli("--json", "set", "iso", "400", scenario=self.scenario(timing={"property_ms": -1}))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(json.loads(r.stdout), {"iso": {"requested": 400, "confirmed": False, "reported": 100}})
        self.assertIn("did not confirm iso 400 (it reports 100)", r.stderr)


class UsageTest(CliCase):
    def test_bad_input_exits_2_with_one_line_before_any_connect(self):
        blocker = os.path.join(self.tmp, "file")
        with open(blocker, "w") as f:
            f.write("x")
        cases = [
            ([], "a command is needed"),
            (["frobnicate"], 'unknown command "frobnicate"'),
            (["set", "zoom", "2"], 'unknown set command "zoom"'),
            (["set", "iso", "0"], "ISO must be"),
            (["set", "iso", "16777215"], "ISO must be"),
            (["set", "iso", "0xFFFFFF"], "ISO must be"),
            (["set", "iso", "0x1000000"], "ISO must be"),
            (["set", "iso", "-5"], "ISO must be"),
            (["set", "iso", "ten"], "ISO must be"),
            (["set", "focus", "x"], "focus mode must be af or mf"),
            (["get", "zoom"], 'unknown property "zoom"'),
            (["shoot", "--count", "0"], "--count must be"),
            (["shoot", "--count", "-2"], "--count must be"),
            (["shoot", "--count", "two"], "--count must be"),
            (["shoot", "--count", "1.5"], "--count must be"),
            (["shoot", "--interval", "-1"], "--interval must be"),
            (["shoot", "--interval", "nan"], "--interval must be"),
            (["shoot", "--timeout", "0"], "--timeout must be"),
            (["shoot", "--save-dir", os.path.join(blocker, "sub")], "cannot create the save folder"),
            (["shoot", "--save-dir", blocker], "cannot create the save folder"),
            (["shoot", "--bogus"], "--bogus"),
        ]
        # A camera that never confirms the connection would make any connect take 5 s.
        slow = self.scenario(timing={"connect_ms": 600000})
        for args, words in cases:
            with self.subTest(args=args):
                self.assert_one_line_fault(self.run_cli(*args, scenario=slow, timeout=4), 2, words)

    def test_help_at_every_level(self):
        for args in (["--help"], ["shoot", "--help"], ["set", "--help"], ["set", "iso", "--help"], ["shell", "-h"]):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Usage:", r.stdout)


class GetSetTest(CliCase):
    def test_get_all_and_named(self):
        r = self.run_cli("get", "--json", "--model", "Sim Two")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), {"aperture": 560, "shutter": 0x000100FA, "iso": 800, "focus": "mf"})
        r = self.run_cli("get", "focus", "iso")
        self.assertEqual(r.stdout.splitlines(), ["focus af", "iso 100"])

    def test_confirmed_writes(self):
        for args, line in ((["set", "iso", "3200"], "iso 3200 (confirmed by the camera)"),
                           (["set", "iso", "0xFFFFFE"], "iso 16777214 (confirmed by the camera)"),
                           (["set", "focus", "mf"], "focus mf (confirmed by the camera)")):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.strip(), line)


class ShellTest(CliCase):
    def test_one_connection_for_many_commands(self):
        log = os.path.join(self.tmp, "calls.jsonl")
        script = "\n".join([
            "status --json",
            "# a comment, then a blank line",
            "",
            "set iso 1600",
            "get iso --json",
            "shoot --mf --count 2 --save-dir shots",
            "status --json",
            "set iso 0",
            "get --json focus",
        ]) + "\n"
        r = self.run_cli("shell", stdin=script, TESSARIN_SIM_LOG=log)
        self.assertEqual(r.returncode, 2, r.stderr)  # the worst status of the session: the bad ISO
        out = r.stdout.splitlines()
        self.assertEqual(json.loads(out[0]), {"connected": True, "captured": 0, "downloaded": 0})
        self.assertEqual(out[1], "iso 1600 (confirmed by the camera)")
        self.assertEqual(json.loads(out[2]), {"iso": 1600})
        self.assertEqual(out[3:5], [os.path.join("shots", "TSIM0001.JPG"), os.path.join("shots", "TSIM0002.JPG")])
        self.assertEqual(json.loads(out[5]), {"connected": True, "captured": 2, "downloaded": 2})
        self.assertEqual(json.loads(out[6]), {"focus": "af"})
        self.assertIn("error: ISO must be", r.stderr)
        with open(log, encoding="utf-8") as f:
            ops = [json.loads(line)["op"] for line in f]
        self.assertEqual(ops.count("Connect"), 1)
        self.assertEqual(ops.count("Disconnect"), 1)

    def test_quit_and_end_of_input_end_cleanly(self):
        for script in ("status\nquit\nstatus\n", "exit\n", "status", ""):
            with self.subTest(script=script):
                r = self.run_cli("shell", stdin=script)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertLessEqual(r.stdout.count("connected yes"), 1)

    def test_bad_line_does_not_end_the_shell(self):
        r = self.run_cli("shell", stdin="launch\nhelp shoot\nstatus\n")
        self.assertEqual(r.returncode, 2)
        self.assertIn('error: unknown command "launch"', r.stderr)
        self.assertIn("--save-dir", r.stdout)
        self.assertIn("connected yes", r.stdout)


if __name__ == "__main__":
    unittest.main()
