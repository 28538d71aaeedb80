"""The tessarin command-line host, run as a user runs it, on the simulated camera.

TESSARIN_CLI names the binary. Every run gets TESSARIN_SIM_SCENARIO pointing
at fast.json (short delays), or at a variant of it written by the test.
"""
import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("TESSARIN_CLI", "tessarin")
EDITING = os.environ.get("TESSARIN_CLI_EDITING", "1") == "1"
with open(os.path.join(HERE, "fast.json"), encoding="utf-8") as f:
    FAST = json.load(f)


def is_jpeg(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"


def drain_terminal(master, wait=5):
    """What is left to read on a pseudo-terminal's master side once its other side is closed:
    reads until the end, or until nothing comes for `wait` seconds."""
    seen = b""
    while select.select([master], [], [], wait)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the other side is closed and everything is read
            break
        if not chunk:
            break
        seen += chunk
    return seen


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
        try:
            r = subprocess.run([CLI, *args], input=stdin, capture_output=True, text=True, cwd=self.tmp, env=env,
                               timeout=timeout)
        except subprocess.TimeoutExpired as e:
            self.fail("tessarin %s: no exit within %d s; stdout so far %r, stderr so far %r"
                      % (" ".join(args), timeout, e.stdout, e.stderr))
        # Nothing the simulated SDK handed out was used wrongly on the way.
        self.assertNotIn("Cr_Core: misuse:", r.stderr)
        return r

    def communicate(self, p, step, timeout=60):
        """p's output once it has exited; fails naming the step when it does not within timeout."""
        try:
            return p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired as e:
            p.kill()
            p.communicate(timeout=timeout)
            self.fail("%s: no exit within %d s; stdout so far %r, stderr so far %r"
                      % (step, timeout, e.stdout, e.stderr))

    def start(self, *args, scenario=None):
        """The tool running in the background, its stdin, stdout and stderr piped; killed at the end."""
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=scenario or os.path.join(HERE, "fast.json"),
                   TESSARIN_SIM_LOG=self.sim_log())
        p = subprocess.Popen([CLI, *args], cwd=self.tmp, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.addCleanup(p.kill)
        return p

    def stderr_until(self, p, words, step, seen="", timeout=60):
        """p's stderr up to and including words; fails naming the step when they do not come."""
        end = time.monotonic() + timeout
        fd = p.stderr.fileno()
        while words not in seen:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                self.fail("%s: waited %d s for %r on stderr; it showed %r" % (step, timeout, words, seen))
            chunk = os.read(fd, 4096).decode(errors="replace")
            if not chunk:
                self.fail("%s: stderr ended (exit %s) before %r; it showed %r" % (step, p.poll(), words, seen))
            seen += chunk
        return seen

    def sim_log(self):
        return os.path.join(self.tmp, "calls.jsonl")

    def calls(self, op=None):
        """The simulator's call log of the last runs with TESSARIN_SIM_LOG=self.sim_log()."""
        with open(self.sim_log(), encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        return [c for c in calls if op is None or c["op"] == op]

    def presses(self):
        """Start times (ms) of every press of the release button."""
        return [c["t"] for c in self.calls("SendCommand") if c["args"]["param"] == 1]

    def assert_half_press_released(self):
        values = [c["args"]["value"] for c in self.calls("SetDeviceProperty") if c["args"]["code"] == 1]
        self.assertTrue(values, "no half-press at all")
        self.assertEqual(values[-1], 1, values)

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


# Two cameras of one model, told apart by their serials; the second reports none.
TWINS = [{"model": "Sim One", "serial": "AAA111"}, {"model": "Sim One", "serial": "BBB222",
                                                    "properties": {"iso": 800}},
         {"model": "Sim Two", "serial": None}]


class ListTest(CliCase):
    def test_text_names_every_camera_with_its_position_and_serial(self):
        r = self.run_cli("list", scenario=self.scenario(cameras=TWINS))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["3 cameras", "0: Sim One, serial AAA111", "1: Sim One, serial BBB222",
                                                 "2: Sim Two, serial (not available)"])

    def test_json_parses(self):
        r = self.run_cli("list", "--json", scenario=self.scenario(cameras=TWINS))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout),
                         {"ok": True, "count": 3, "cameras": [{"position": 0, "model": "Sim One", "serial": "AAA111"},
                                                              {"position": 1, "model": "Sim One", "serial": "BBB222"},
                                                              {"position": 2, "model": "Sim Two", "serial": None}]})


class SerialTest(CliCase):
    def test_serial_picks_the_camera_for_every_verb_that_connects(self):
        scenario = self.scenario(cameras=TWINS)
        r = self.run_cli("--json", "get", "iso", "--serial", "BBB222", scenario=scenario)
        self.assertEqual(json.loads(r.stdout), {"ok": True, "iso": 800}, r.stderr)
        r = self.run_cli("shoot", "--mf", "--serial", "BBB222", scenario=scenario)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), [os.path.join("photos", "TSIM0001.JPG")])
        r = self.run_cli("shell", "--serial", "BBB222", stdin="get iso --serial BBB222\nget iso --serial AAA111\n",
                         scenario=scenario)
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["iso 800"])
        self.assertIn('connected to "BBB222", not to "AAA111"', r.stderr)

    def test_an_unknown_serial_names_the_serials_there(self):
        r = self.run_cli("--json", "get", "--serial", "bbb222", scenario=self.scenario(cameras=TWINS))
        self.assert_one_line_fault(r, 1, 'cannot connect: no camera with serial "bbb222" (found: AAA111, BBB222, ?)')
        answer = json.loads(r.stdout)
        self.assertEqual((answer["kind"], answer["reason"]), ("no_such_model", "no_such_camera"))

    def test_no_camera(self):
        r = self.run_cli("--json", "list", scenario=self.scenario(cameras=[]))
        self.assertEqual(json.loads(r.stdout), {"ok": True, "count": 0, "cameras": []})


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
            out, _ = self.communicate(p, "shoot --mf with stderr at a terminal")
        # The tool has exited: what it left on the terminal is there to read at once.
        seen = drain_terminal(master)
        self.assertEqual(p.returncode, 0)
        self.assertIn(b"\r\x1b[K", seen)
        self.assertNotIn(b"\r", out)


class ShootNoticeTest(CliCase):
    def test_download_notice_without_a_new_file(self):
        # The real downloads never come; the camera sends two download notices of its own,
        # one naming a file that is not there, one naming none.
        scenario = self.scenario(timing={"download_ms": 600000},
                                 script=[{"at_ms": 2500, "kind": "Download", "file": "ghost.JPG"},
                                         {"at_ms": 3500, "kind": "Download", "null_file": True}])
        r = self.run_cli("--json", "shoot", "--mf", "--count", "2", scenario=scenario)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["files"], [])
        self.assertIn("shot 1/2: the camera reported a download (ghost.JPG), but no new file showed", r.stderr)
        self.assertIn("shot 2/2: the camera reported a download, but no new file showed", r.stderr)


class ShootTransferErrorTest(CliCase):
    def test_a_failed_transfer_ends_its_shot_at_once(self):
        # The real download never comes; the camera reports the transfer failed instead. The wait
        # allowed is far longer than the test's own bound, so only the error can end the shot.
        scenario = self.scenario(timing={"download_ms": 600000},
                                 script=[{"at_ms": 1000, "kind": "Transfer", "code": "0x20027"}])
        r = self.run_cli("--json", "shoot", "--mf", "--timeout", "600", scenario=scenario)
        self.assert_one_line_fault(r, 1, "shot 1/1: the camera could not transfer the picture (SDK code 0x00020027)")
        answer = json.loads(r.stdout)
        self.assertEqual((answer["kind"], answer["files"]), ("refused", []))


class IntervalTest(CliCase):
    """--interval runs start to start. Only what holds on any machine is checked: a wait never
    starts a shot early, and a shot whose download alone outlasts the interval makes the next late."""

    def test_the_wait_counts_from_the_start_of_the_shot_before(self):
        interval = 1.0
        scenario = self.scenario(timing={"download_ms": 300})
        r = self.run_cli("shoot", "--mf", "--count", "2", "--interval", str(interval), scenario=scenario,
                         TESSARIN_SIM_LOG=self.sim_log())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 2)
        first, second = self.presses()
        waits = [float(w) for w in re.findall(r"shot 2/2: next shot in ([0-9.]+) s", r.stderr)]
        if waits:
            # Shot 1 took at least its 300 ms download, so less than the interval was left.
            self.assertLessEqual(waits[0], interval - 0.3)
            # Thread start-up may delay the first press a little after its measured start.
            self.assertGreaterEqual(second - first, interval * 1000 - 250)
        else:
            self.assertIn("shot 2/2:", r.stderr)
            self.assertIn("late", r.stderr)

    def test_a_shot_that_overruns_its_slot_is_reported_and_the_next_starts_at_once(self):
        scenario = self.scenario(timing={"download_ms": 600})
        r = self.run_cli("shoot", "--mf", "--count", "3", "--interval", "0.3", scenario=scenario)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(r.stdout.splitlines()), 3)
        self.assertRegex(r.stderr, r"shot 2/3: [0-9.]+ s late .*starting now")
        self.assertRegex(r.stderr, r"shot 3/3: [0-9.]+ s late .*starting now")
        self.assertNotIn("next shot in", r.stderr)


class InterruptTest(CliCase):
    """Ctrl-C ends the shot in progress (its half-press released) and waits for its picture, then stops."""

    def interrupt_during_second_shot(self, p):
        seen = self.stderr_until(p, "shot 2/", "the second shot")
        p.send_signal(signal.SIGINT)
        out, err = self.communicate(p, "the end after Ctrl-C")
        return out, seen + err

    def test_ctrl_c_stops_a_series_after_the_shot_in_progress(self):
        p = self.start("--json", "shoot", "--count", "50")
        out, err = self.interrupt_during_second_shot(p)
        self.assertEqual(p.returncode, 130, err)
        answer = json.loads(out)
        self.assertEqual((answer["ok"], answer["kind"]), (False, "interrupted"))
        self.assertEqual(answer["error"], "stopped by Ctrl-C after shot 2/50")
        # The picture taken when Ctrl-C came is waited for, not lost.
        self.assertEqual(answer["files"], [os.path.join("photos", "TSIM0001.JPG"), os.path.join("photos", "TSIM0002.JPG")])
        self.assertEqual(len(self.presses()), 2)
        self.assert_half_press_released()
        self.assertEqual(len(self.calls("Disconnect")), 1)

    def test_a_second_ctrl_c_stops_the_wait_for_the_picture(self):
        p = self.start("--json", "shoot", "--mf", scenario=self.scenario(timing={"download_ms": 600000}))
        seen = ""
        for words in ("waiting for the download", "Ctrl-C again to stop now"):
            seen = self.stderr_until(p, words, "Ctrl-C when the tool shows " + repr(words), seen)
            p.send_signal(signal.SIGINT)
        out, err = self.communicate(p, "the end after the second Ctrl-C")
        self.assertEqual(p.returncode, 130, seen + err)
        self.assertEqual(json.loads(out)["error"], "shot 1/1: stopped by Ctrl-C")

    def test_ctrl_c_ends_a_piped_shell(self):
        p = self.start("shell")
        p.stdin.write("shoot --count 50\nstatus\n")
        p.stdin.flush()
        out, err = self.interrupt_during_second_shot(p)
        self.assertEqual(p.returncode, 130, err)
        self.assertNotIn("connected", out)  # the script ended with the interrupted line
        self.assert_half_press_released()


class TerminalTest(CliCase):
    """The shell at a terminal, through a pseudo-terminal: line editing, history, Ctrl-C, and keys
    that come early (typed ahead while a command runs) or one at a time (a slow link)."""

    STEP_TIMEOUT = 60  # a hang guard only: on a busy machine a step may take seconds

    def start(self, scenario=None, ignore_hangup=False):
        env = dict(os.environ, TERM="xterm", TESSARIN_SIM_SCENARIO=scenario or os.path.join(HERE, "fast.json"),
                   TESSARIN_SIM_LOG=self.sim_log())
        self.seen = b""
        self.status = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                if ignore_hangup:
                    signal.signal(signal.SIGHUP, signal.SIG_IGN)
                os.chdir(self.tmp)
                os.execve(CLI, [CLI, "shell"], env)
            finally:
                os._exit(127)
        self.addCleanup(os.close, self.fd)
        self.addCleanup(self.reap)

    def stuck(self, step, what):
        """Fails naming the step, what went wrong and everything the terminal showed."""
        shown = self.seen.decode(errors="replace")
        if len(shown) > 4000:
            shown = "..." + shown[-4000:]
        self.fail("%s: %s; the terminal showed so far (after the last step's match):\n%r" % (step, what, shown))

    def poll_exit(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def read_some(self):
        """What the terminal shows within 0.1 s; False once the tool has closed it."""
        ready, _, _ = select.select([self.fd], [], [], 0.1)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:  # EIO: no process holds the terminal any more
            chunk = b""
        self.seen += chunk
        return bool(chunk)

    def reap(self):
        if self.poll_exit() is not None:
            return
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        end = time.monotonic() + self.STEP_TIMEOUT
        while self.poll_exit() is None and time.monotonic() < end:
            time.sleep(0.05)

    def until(self, text, step):
        """Everything the terminal shows up to and including text."""
        want = text.encode()
        end = time.monotonic() + self.STEP_TIMEOUT
        while want not in self.seen:
            if time.monotonic() > end:
                self.stuck(step, "waited %d s for %r" % (self.STEP_TIMEOUT, text))
            if not self.read_some():
                self.stuck(step, "the tool closed the terminal (exit %s) before %r" % (self.poll_exit(), text))
        cut = self.seen.index(want) + len(want)
        shown, self.seen = self.seen[:cut], self.seen[cut:]
        return shown.decode(errors="replace")

    def type(self, keys, one_by_one=False):
        data = keys.encode()
        for piece in ([data[i:i + 1] for i in range(len(data))] if one_by_one else [data]):
            os.write(self.fd, piece)

    def finish(self, step="Ctrl-D at an empty line ends the shell", ctrl_d=True):
        """Types Ctrl-D (unless typed already) and returns the exit status; what the tool shows
        meanwhile stays in self.seen."""
        if ctrl_d:
            self.type("\x04")
        end = time.monotonic() + self.STEP_TIMEOUT
        while self.poll_exit() is None:
            if time.monotonic() > end:
                self.stuck(step, "waited %d s for the tool to exit" % self.STEP_TIMEOUT)
            if not self.read_some():
                time.sleep(0.05)  # closed: the exit status is due
        return self.status

    @unittest.skipUnless(EDITING, "the tool was built without libedit")
    def test_line_editing_and_history(self):
        self.start()
        self.until("tessarin> ", "the first prompt")
        self.type("tatus\x01s\r")  # Ctrl-A: to the start of the line
        self.assertIn("connected yes", self.until("tessarin> ", "status, edited with Ctrl-A"))
        self.type("\x1b[A\r")  # up-arrow: the line before
        self.assertIn("connected yes", self.until("tessarin> ", "status again from the history"))
        self.type("get isp\x7fo\r")  # backspace
        self.assertIn("iso 100", self.until("tessarin> ", "get iso, edited with backspace"))
        self.assertEqual(self.finish(), 0)

    @unittest.skipUnless(EDITING, "the tool was built without libedit")
    def test_keys_typed_ahead_one_at_a_time_are_read_as_typed(self):
        # While a shot waits for its download, before the next prompt, each key its own write.
        self.start(self.scenario(timing={"download_ms": 1500}))
        self.until("tessarin> ", "the first prompt")
        self.type("shoot --mf\r")
        self.until("waiting for the download", "the shot to wait for its download")
        self.type("statux\x7fs\r\x1b[A\r\x04", one_by_one=True)
        code = self.finish("status, the same again from the history, then Ctrl-D, all typed ahead", ctrl_d=False)
        shown = self.seen.decode(errors="replace")
        self.assertEqual(code, 0, shown)
        self.assertEqual(shown.count("connected yes"), 2, shown)
        self.assertIn(os.path.join("photos", "TSIM0001.JPG"), shown)

    def test_ctrl_c_returns_to_the_prompt(self):
        self.start()
        self.until("tessarin> ", "the first prompt")
        self.type("shoot --count 50\r")
        self.until("shot 2/50", "the second shot of fifty")
        self.type("\x03")
        self.assertIn("stopped by Ctrl-C after shot 2/50", self.until("tessarin> ", "the prompt after Ctrl-C"))
        self.assertEqual(len(self.presses()), 2)
        self.assert_half_press_released()
        self.type("half a line\x03")  # at the prompt: the line is dropped
        self.until("tessarin> ", "a fresh prompt after Ctrl-C at the prompt")
        self.type("status\r")
        shown = self.until("tessarin> ", "status after the dropped line")
        self.assertIn("connected yes", shown)
        self.assertNotIn("half a line", shown)
        self.assertEqual(self.finish(), 130)  # the worst of the session: the stopped shoot


class FaultTest(CliCase):
    """Each fault exits 1 with one line on stderr and, with --json, one object on stdout that
    names its kind and holds what was done before it."""

    def test_faults_are_told_apart_in_text_and_json(self):
        # The camera reports the link lost between the first shot and the second.
        lost_link = dict(script=[{"at_ms": 1000, "kind": "Disconnected", "code": "0x8210"}])
        cases = [
            # name, scenario changes, arguments, words of the message, kind, fields of the answer
            ("no camera", dict(cameras=[]), ["shoot"], "no camera found", "no_camera", {"reason": "no_such_camera"}),
            ("unknown model", {}, ["shoot", "--model", "sim one"], 'no camera of model "sim one"',
             "no_such_model", {}),
            ("sdk will not start", dict(faults=[{"op": "Init"}]), ["list"], "could not be initialised",
             "refused", {}),
            ("listing fails", dict(faults=[{"op": "EnumCameraObjects"}]), ["list"],
             "could not list the cameras", "refused", {}),
            ("connect refused", dict(faults=[{"op": "Connect"}]), ["get", "iso"],
             "camera SDK refused the connection", "refused", {}),
            ("download never comes", dict(timing={"download_ms": 600000}),
             ["shoot", "--mf", "--timeout", "0.3", "--save-dir", "pics"], "no download arrived", "timeout",
             {"save_dir": os.path.join(os.path.realpath(self.tmp), "pics"), "files": []}),
            ("shot refused", dict(faults=[{"op": "SendCommand"}]), ["shoot", "--mf"],
             "the camera refused the shot (SDK code 0x00008402)", "refused",
             {"files": [], "reason": "sdk_refused", "sdk_code": 0x8402}),
            # the link goes during the shot's focus wait (or, slower, before the shot), then the SDK refuses it
            ("link lost during a refused shot",
             dict(timing={"connect_before_return": True}, script=[{"at_ms": 300, "kind": "Disconnected"}],
                  faults=[{"op": "SendCommand", "sticky": True}]), ["shoot"],
             "not connected to the camera (the link was lost)", "not_connected", {}),
            ("link lost before a shot", lost_link, ["shoot", "--mf", "--count", "2", "--interval", "2"],
             "not connected to the camera (the link was lost)", "not_connected", {"reason": "not_connected"}),
            ("save folder refused", dict(faults=[{"op": "SetSaveInfo", "nth": 2}]), ["shoot"],
             "refused the save folder", "refused", {"files": []}),
            ("focus pulse refused", dict(faults=[{"op": "SetDeviceProperty"}]), ["focus"],
             "refused the autofocus pulse", "refused", {"focus_pulse": False}),
            ("read fails", dict(faults=[{"op": "GetSelectDeviceProperties"}]), ["get", "iso"],
             "did not answer for iso", "refused", {"iso": None}),
            ("write refused", dict(faults=[{"op": "SetDeviceProperty"}]), ["set", "iso", "400"],
             "the camera refused iso 400 (SDK code 0x00008402) (it reports 100)", "refused",
             {"iso": {"requested": 400, "confirmed": False, "reported": 100}, "reason": "sdk_refused"}),
            ("write not confirmed", dict(timing={"property_ms": -1}), ["set", "iso", "400"],
             "did not confirm iso 400 within 2.0 s (it reports 100)", "timeout",
             {"iso": {"requested": 400, "confirmed": False, "reported": 100}, "reason": "not_confirmed"}),
            ("focus write not confirmed", dict(timing={"property_ms": -1}), ["set", "focus", "mf"],
             "did not confirm focus mf within 2.0 s (it reports af)", "timeout",
             {"focus": {"requested": "mf", "confirmed": False, "reported": "af"}}),
        ]
        for name, changes, args, words, kind, fields in cases:
            with self.subTest(name):
                scenario = self.scenario(**changes)
                self.assert_one_line_fault(self.run_cli(*args, scenario=scenario), 1, words)
                r = self.run_cli("--json", *args, scenario=scenario)
                self.assert_one_line_fault(r, 1, words)
                answer = json.loads(r.stdout)  # exactly one object: anything more fails to parse
                self.assertEqual(answer["ok"], False)
                self.assertEqual(answer["kind"], kind)
                if kind != "refused":
                    self.assertNotIn("refused", answer["error"])
                self.assertEqual("tessarin: " + answer["error"], r.stderr.splitlines()[-1])
                for key, value in fields.items():
                    self.assertEqual(answer[key], value, key)

    def test_connect_not_confirmed_in_time(self):
        r = self.run_cli("--json", "get", "iso", scenario=self.scenario(timing={"connect_ms": 600000}))
        self.assert_one_line_fault(r, 1, "did not confirm the connection within 5.0 s")
        self.assertEqual(json.loads(r.stdout)["kind"], "timeout")

    def test_failed_shoot_lists_the_files_saved_before(self):
        # --mf presses and lifts once per shot: the third call is the second shot's press.
        scenario = self.scenario(faults=[{"op": "SendCommand", "nth": 3}])
        r = self.run_cli("shoot", "--mf", "--count", "3", "--json", scenario=scenario)
        self.assertEqual(r.returncode, 1, r.stderr)
        answer = json.loads(r.stdout)
        self.assertEqual((answer["ok"], answer["kind"]), (False, "refused"))
        self.assertEqual(answer["error"], "shot 2/3: the camera refused the shot (SDK code 0x00008402)")
        self.assertEqual(answer["files"], [os.path.join("photos", "TSIM0001.JPG")])


class UsageTest(CliCase):
    def test_bad_input_exits_2_with_one_line_before_any_connect(self):
        blocker = os.path.join(self.tmp, "file")
        with open(blocker, "w") as f:
            f.write("x")
        cases = [
            ([], "a command is needed"),
            (["--bogus"], 'unknown option "--bogus"'),
            (["--model", "Sim One"], "a command is needed"),
            (["get", "--bogus", "iso"], 'unknown option "--bogus" for get'),
            (["list", "extra"], 'unexpected argument "extra" for list'),
            (["list", "--model", "Sim One"], "--model is for commands that connect"),
            (["list", "--serial", "AAA111"], "--serial is for commands that connect"),
            (["get", "--model", "Sim One", "--serial", "AAA111"], "--model and --serial each choose the camera"),
            (["set", "iso"], "set iso needs N"),
            (["shoot", "--count"], "--count needs a value"),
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
            (["shoot", "--save-dir", "pics\udcff"], "--save-dir must be UTF-8 text"),  # the byte 0xFF
            (["shoot", "--bogus"], "--bogus"),
        ]
        # A camera that never confirms the connection: a connect would end in a time-out (exit 1) after 5 s.
        slow = self.scenario(timing={"connect_ms": 600000})
        for args, words in cases:
            with self.subTest(args=args):
                self.assert_one_line_fault(self.run_cli(*args, scenario=slow), 2, words)

    def test_json_usage_faults_answer_with_one_object(self):
        for args in (["--json", "--bogus"], ["frobnicate", "--json"], ["set", "iso", "0", "--json"]):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                answer = json.loads(r.stdout)
                self.assertEqual((answer["ok"], answer["kind"]), (False, "usage"))
                self.assertIn(answer["error"], r.stderr)

    def test_global_options_go_before_or_after_the_verb(self):
        got_800 = {"ok": True, "iso": 800}  # only the second camera, Sim Two, starts at 800
        set_800 = {"ok": True, "iso": {"requested": 800, "confirmed": True, "reported": 800}}
        for args, answer in ((["--model", "Sim Two", "--json", "get", "iso"], got_800),
                             (["get", "--model", "Sim Two", "iso", "--json"], got_800),
                             (["--json", "get", "iso", "--model", "Sim Two"], got_800),
                             (["set", "--json", "iso", "--model", "Sim One", "800"], set_800)):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(json.loads(r.stdout), answer)
        for args in (["--trace", "focus"], ["focus", "--trace"]):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("trace: SONY: camera connected", r.stderr)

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
        self.assertEqual(json.loads(r.stdout),
                         {"ok": True, "aperture": 560, "shutter": 0x000100FA, "iso": 800, "focus": "mf"})
        r = self.run_cli("get", "focus", "iso")
        self.assertEqual(r.stdout.splitlines(), ["focus af", "iso 100"])

    def test_a_focus_mode_neither_af_nor_mf_reads_as_other(self):
        scenario = self.scenario(cameras=[{"model": "Odd", "properties": {"focus_mode": 7}}])
        r = self.run_cli("get", "focus", scenario=scenario)
        self.assertEqual((r.returncode, r.stdout), (0, "focus other\n"), r.stderr)
        r = self.run_cli("get", "focus", "--json", scenario=scenario)
        self.assertEqual(json.loads(r.stdout), {"ok": True, "focus": "other"})

    def test_focus_pulse(self):
        r = self.run_cli("focus", TESSARIN_SIM_LOG=self.sim_log())
        self.assertEqual((r.returncode, r.stdout), (0, "autofocus pulse done\n"), r.stderr)
        self.assert_half_press_released()
        r = self.run_cli("--json", "focus")
        self.assertEqual(json.loads(r.stdout), {"ok": True, "focus_pulse": True})

    def test_each_command_is_its_own_session(self):
        # As the README says: a setting does not outlive the command that made it.
        self.assertEqual(self.run_cli("set", "iso", "800").returncode, 0)
        self.assertEqual(self.run_cli("get", "iso").stdout, "iso 100\n")

    def test_confirmed_writes(self):
        for args, line in ((["set", "iso", "3200"], "iso 3200 (confirmed by the camera)"),
                           (["set", "iso", "0xFFFFFE"], "iso 16777214 (confirmed by the camera)"),
                           (["set", "focus", "mf"], "focus mf (confirmed by the camera)"),
                           (["set", "focus", "af", "--model", "Sim Two"], "focus af (confirmed by the camera)")):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.strip(), line)


class ShellTest(CliCase):
    def test_one_connection_for_many_commands(self):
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
        r = self.run_cli("shell", stdin=script, TESSARIN_SIM_LOG=self.sim_log())
        self.assertEqual(r.returncode, 2, r.stderr)  # the worst status of the session: the bad ISO
        out = r.stdout.splitlines()
        self.assertEqual(json.loads(out[0]), {"ok": True, "connected": True, "captured": 0, "downloaded": 0})
        self.assertEqual(out[1], "iso 1600 (confirmed by the camera)")
        self.assertEqual(json.loads(out[2]), {"ok": True, "iso": 1600})
        self.assertEqual(out[3:5], [os.path.join("shots", "TSIM0001.JPG"), os.path.join("shots", "TSIM0002.JPG")])
        self.assertEqual(json.loads(out[5]), {"ok": True, "connected": True, "captured": 2, "downloaded": 2})
        self.assertEqual(json.loads(out[6]), {"ok": True, "focus": "af"})
        self.assertIn("error: ISO must be", r.stderr)
        self.assertEqual(len(self.calls("Connect")), 1)
        self.assertEqual(len(self.calls("Disconnect")), 1)

    def test_quit_and_end_of_input_end_cleanly(self):
        for script in ("status\nquit\nstatus\n", "exit\n", "status", ""):
            with self.subTest(script=script):
                r = self.run_cli("shell", stdin=script)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertLessEqual(r.stdout.count("connected yes"), 1)

    def test_json_for_the_whole_shell_answers_every_line(self):
        script = "status\nlaunch\nget iso --model Elsewhere\nset iso 800\nget iso\nhelp\nquit\n"
        for args in (["--json", "shell"], ["shell", "--json"]):
            with self.subTest(args=args):
                r = self.run_cli(*args, stdin=script)
                self.assertEqual(r.returncode, 2, r.stderr)
                answers = [json.loads(line) for line in r.stdout.splitlines()]
                self.assertEqual(len(answers), 7, r.stdout)
                self.assertEqual(answers[0], {"ok": True, "connected": True, "captured": 0, "downloaded": 0})
                self.assertEqual((answers[1]["ok"], answers[1]["kind"]), (False, "usage"))
                self.assertIn('unknown command "launch"', answers[1]["error"])
                self.assertEqual((answers[2]["ok"], answers[2]["kind"]), (False, "usage"))
                self.assertIn('connected to "Sim One", not to "Elsewhere"', answers[2]["error"])
                self.assertEqual(answers[3]["iso"]["confirmed"], True)
                self.assertEqual(answers[4], {"ok": True, "iso": 800})  # the shell keeps one session
                self.assertIn("tessarin shell", answers[5]["help"])
                self.assertEqual(answers[6], {"ok": True})

    def test_lines_take_the_global_options(self):
        script = 'get iso --json --model "Sim Two"\n--trace shoot --mf\n--json get --model "Sim Two" focus\nstatus\n'
        r = self.run_cli("shell", "--model", "Sim Two", stdin=script)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.splitlines()
        self.assertEqual(json.loads(out[0]), {"ok": True, "iso": 800})
        self.assertEqual(out[1], os.path.join("photos", "TSIM0001.JPG"))
        self.assertEqual(json.loads(out[2]), {"ok": True, "focus": "mf"})
        self.assertEqual(out[3], "connected yes")  # --json held for its own line only
        self.assertIn("trace: SONY: image captured", r.stderr)

    def test_help_names_the_program_and_every_command(self):
        r = self.run_cli("shell", stdin="help\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("tessarin shell"), r.stdout)
        for verb in ("list", "shoot", "focus", "get", "set", "set iso", "set focus", "status", "quit", "help"):
            self.assertRegex(r.stdout, r"(?m)^ +%s\b" % verb)

    def test_bad_line_does_not_end_the_shell(self):
        r = self.run_cli("shell", stdin="launch\nhelp shoot\nstatus\n")
        self.assertEqual(r.returncode, 2)
        self.assertIn('error: unknown command "launch"', r.stderr)
        self.assertIn("--save-dir", r.stdout)
        self.assertIn("connected yes", r.stdout)


if __name__ == "__main__":
    unittest.main()
