"""The command line's own decisions, as a user meets them: which lines a shell
script runs, what each command of a shell counts as its own, when the trace is
shown, Ctrl-C before the camera is up, how a bad option is named, and which
library and camera SDK files the tool loads and checks.

Run as test_cli.py is (TESSARIN_CLI names the binary); one class per ctest test.
"""
import json
import os
import re
import select
import shutil
import signal
import subprocess
import time
import unittest

import test_cli
from test_cli import CLI, HERE, CliCase


class ScriptTest(CliCase):
    def test_blank_and_comment_lines_run_nothing(self):
        for name, script in (
                ("plain", "status\n\n   \n\t\n# a comment\n   # an indented one\nstatus\n"),
                ("crlf", "status\r\n\r\n   \r\n# a comment\r\n  # an indented one\r\nstatus\r\n"),
                ("no end of line", "status\n# last line, a comment")):
            with self.subTest(name):
                r = self.run_cli("shell", stdin=script)
                self.assertEqual((r.returncode, r.stderr), (0, "connecting...\n"), script)
                self.assertEqual(r.stdout.count("connected yes"), script.count("status"), r.stdout)

    def test_every_run_starts_and_ends_the_sdk_once(self):
        for args, stdin in ((["get", "iso"], None), (["list"], None), (["shell"], "status\nget iso\n")):
            with self.subTest(args=args):
                if os.path.exists(self.sim_log()):
                    os.remove(self.sim_log())
                r = self.run_cli(*args, stdin=stdin, TESSARIN_SIM_LOG=self.sim_log())
                self.assertEqual(r.returncode, 0, r.stderr)
                ops = [c["op"] for c in self.calls() if c["op"] in ("Init", "Release", "Connect", "Disconnect")]
                connects = ["Connect", "Disconnect"] if args != ["list"] else []
                self.assertEqual(ops, ["Init"] + connects + ["Release"])
        # A connect that fails still closes what it opened.
        os.remove(self.sim_log())
        r = self.run_cli("get", "iso", scenario=self.scenario(timing={"connect_ms": 600000}),
                         TESSARIN_SIM_LOG=self.sim_log())
        self.assertEqual(r.returncode, 1, r.stderr)
        ops = [c["op"] for c in self.calls() if c["op"] in ("Init", "Release", "Connect", "Disconnect")]
        self.assertEqual(ops, ["Init", "Connect", "Disconnect", "Release"])

    def test_each_shoot_of_a_shell_waits_for_its_own_pictures(self):
        # The picture comes well after the shot has ended: each shoot must wait for its own.
        scenario = self.scenario(timing={"download_ms": 400})
        r = self.run_cli("shell", stdin="shoot --mf\nshoot --mf --count 2\nshoot --mf --json\n", scenario=scenario)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = r.stdout.splitlines()
        self.assertEqual(out[:3], [os.path.join("photos", "TSIM000%d.JPG" % n) for n in (1, 2, 3)])
        self.assertEqual(json.loads(out[3])["files"], [os.path.join("photos", "TSIM0004.JPG")])
        self.assertEqual(r.stderr.count("waiting for the download...\n"), 4, r.stderr)
        self.assertEqual([l for l in r.stderr.splitlines() if "saved in" in l],
                         ["1 file saved in " + os.path.join(os.path.realpath(self.tmp), "photos"),
                          "2 files saved in " + os.path.join(os.path.realpath(self.tmp), "photos")])

    def test_a_program_driving_the_shell_gets_each_answer_before_its_next_line(self):
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json"))
        p = subprocess.Popen([CLI, "shell"], cwd=self.tmp, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, bufsize=0)
        self.addCleanup(p.kill)
        seen = b""
        for line, answer in (("status", b"connected yes\n"), ("get iso --json", b'"iso":100}\n'),
                             ("help get", b"\n")):
            p.stdin.write(line.encode() + b"\n")
            end = time.monotonic() + 60
            while answer not in seen:
                left = end - time.monotonic()
                if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
                    self.fail("waited 60 s for the answer to %r, the shell still open; stdout showed %r"
                              % (line, seen))
                chunk = os.read(p.stdout.fileno(), 4096)
                self.assertTrue(chunk, "stdout ended (exit %s) before the answer to %r" % (p.poll(), line))
                seen += chunk
            seen = b""
        self.communicate(p, "the end of the shell's input")  # closes its input
        self.assertEqual(p.returncode, 0)

    def test_a_piped_script_with_its_progress_at_a_terminal(self):
        # Lines come from a pipe, progress goes to a terminal: still a script, without a prompt,
        # and Ctrl-C ends it.
        master, slave = test_cli.pty.openpty()
        self.addCleanup(os.close, master)
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json"))
        p = subprocess.Popen([CLI, "shell"], cwd=self.tmp, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=slave)
        os.close(slave)
        self.addCleanup(p.kill)
        p.stdin.write(b"status\nshoot --count 50\nstatus\n")
        p.stdin.flush()
        seen = b""
        end = time.monotonic() + 60
        while b"shot 2/50" not in seen:
            left = end - time.monotonic()
            if left <= 0 or not select.select([master], [], [], left)[0]:
                self.fail("waited 60 s for the second shot on the terminal; it showed %r" % seen)
            seen += os.read(master, 4096)
        p.send_signal(signal.SIGINT)
        out, _ = self.communicate(p, "the end after Ctrl-C")
        seen += test_cli.drain_terminal(master, wait=0)
        self.assertEqual(p.returncode, 130, seen)
        self.assertEqual(out.decode().count("connected yes"), 1, out)  # the line after the stopped one did not run
        self.assertNotIn(b"tessarin> ", seen)

    def test_the_worst_status_of_a_script_is_its_own(self):
        cases = [
            ("all well", "status\n", 0),
            ("a camera fault, then well", "focus\nstatus\n", 1),
            ("bad usage outweighs a camera fault", "set iso 0\nfocus\nstatus\n", 2),
        ]
        scenario = self.scenario(faults=[{"op": "SetDeviceProperty"}])
        for name, script, code in cases:
            with self.subTest(name):
                r = self.run_cli("shell", stdin=script, scenario=scenario)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn("connected yes", r.stdout)


class ProgressTest(CliCase):
    def test_the_progress_line_is_gone_once_the_wait_ends(self):
        master, slave = test_cli.pty.openpty()
        self.addCleanup(os.close, master)
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=self.scenario(timing={"download_ms": 400}))
        with subprocess.Popen([CLI, "--trace", "shoot", "--mf", "--count", "2"], cwd=self.tmp, env=env,
                              stdout=subprocess.PIPE,
                              stderr=slave) as p:
            os.close(slave)
            p.communicate(timeout=60)
        seen = test_cli.drain_terminal(master)
        self.assertEqual(p.returncode, 0, seen)
        # The phase is drawn as it starts, before any time is counted.
        self.assertRegex(seen, rb"\r\x1b\[Kshot 1/2: waiting for the download\.\.\.(?! \d)")
        # Every line goes over an erased progress line, and the progress is drawn again under it.
        for at in [i for i in range(len(seen)) if seen.startswith(b"trace: ", i)]:
            self.assertTrue(seen[:at].endswith((b"\r\x1b[K", b"\n")), seen[max(0, at - 80):at + 20])
        self.assertIn(b"trace: SONY: image captured", seen)
        self.assertIn(b"trace: SONY: image captured\r\n\r\x1b[Kshot 1/2: shooting...", seen)
        # Nothing of the progress is drawn again after the last line. The library
        # counts a download before it writes its trace line, so that line may
        # still come after the summary: only whole trace lines may follow it.
        summary = seen.rfind(b"photos\r\n")
        self.assertNotEqual(summary, -1, seen[-200:])
        after = seen[summary + len(b"photos\r\n"):]
        self.assertRegex(after, rb"\A(trace: [^\r\n\x1b]*\r\n)*\Z", seen[-200:])


class TraceTest(CliCase):
    def test_the_trace_only_when_asked_for(self):
        for args in (["shoot", "--mf"], ["--json", "get", "iso"], ["focus"]):
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("SONY", r.stderr + r.stdout)
        # In a shell, a line's --trace holds for that line only.
        r = self.run_cli("shell", stdin="shoot --mf --trace\nshoot --mf\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("trace: SONY: image captured"), 1, r.stderr)
        r = self.run_cli("--trace", "shell", stdin="shoot --mf\nshoot --mf\n")
        self.assertEqual(r.stderr.count("trace: SONY: image captured"), 2, r.stderr)


class ConnectInterruptTest(CliCase):
    def test_ctrl_c_while_connecting_stops_before_the_command(self):
        # The camera confirms after 3 s; Ctrl-C comes while the tool waits for it. None of
        # these commands looks for Ctrl-C itself.
        scenario = self.scenario(timing={"connect_ms": 3000})
        for args, stdin in ((["--json", "get", "iso"], ""), (["focus"], ""), (["shell"], "status\n")):
            with self.subTest(args=args):
                if os.path.exists(self.sim_log()):
                    os.remove(self.sim_log())
                p = self.start(*args, scenario=scenario)
                seen = self.stderr_until(p, "\n", "the first line on stderr")
                self.assertIn("connecting", seen.splitlines()[0], seen)
                p.send_signal(signal.SIGINT)
                out, err = p.communicate(input=stdin, timeout=60)
                self.assertEqual(p.returncode, 130, seen + err)
                self.assertEqual(err.splitlines()[-1], "tessarin: stopped by Ctrl-C")
                if "--json" in args:
                    self.assertEqual(json.loads(out),
                                     {"ok": False, "error": "stopped by Ctrl-C", "kind": "interrupted"})
                else:
                    self.assertEqual(out, "")
                self.assertEqual(self.calls("SetDeviceProperty"), [], "the command ran")
                self.assertEqual(len(self.calls("Disconnect")), 1)


class IntervalInterruptTest(CliCase):
    def test_ctrl_c_during_the_wait_between_shots_stops_at_once(self):
        p = self.start("--json", "shoot", "--mf", "--count", "2", "--interval", "86400")
        seen = self.stderr_until(p, "next shot in", "the wait for the second shot")
        p.send_signal(signal.SIGINT)
        # A day's wait: only a stop at once ends within the time-out.
        out, err = self.communicate(p, "the end after Ctrl-C")
        self.assertEqual(p.returncode, 130, seen + err)
        answer = json.loads(out)
        self.assertEqual(answer["error"], "stopped by Ctrl-C after shot 1/2")
        self.assertEqual(answer["files"], [os.path.join("photos", "TSIM0001.JPG")])


    def test_each_file_is_on_stdout_as_soon_as_it_is_saved(self):
        # A pipeline reads the names while the series goes on (here: a day until the next shot).
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json"))
        p = subprocess.Popen([CLI, "shoot", "--mf", "--count", "2", "--interval", "86400"], cwd=self.tmp, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0)
        self.addCleanup(p.kill)
        first = os.path.join("photos", "TSIM0001.JPG").encode() + b"\n"
        seen = b""
        end = time.monotonic() + 60
        while first not in seen:
            left = end - time.monotonic()
            if left <= 0 or not select.select([p.stdout], [], [], left)[0]:
                self.fail("waited 60 s for the first file on stdout while the series runs; it showed %r" % seen)
            chunk = os.read(p.stdout.fileno(), 4096)
            self.assertTrue(chunk, "stdout ended (exit %s) before the first file" % p.poll())
            seen += chunk
        self.assertIsNone(p.poll(), "the series ended before its second shot")
        p.send_signal(signal.SIGINT)
        self.communicate(p, "the end after Ctrl-C")
        self.assertEqual(p.returncode, 130)

    def test_a_first_ctrl_c_waits_for_the_picture_taken(self):
        scenario = self.scenario(timing={"download_ms": 1500})
        p = self.start("--json", "shoot", "--mf", "--count", "3", scenario=scenario)
        seen = self.stderr_until(p, "waiting for the download", "the wait for the first picture")
        p.send_signal(signal.SIGINT)
        out, err = self.communicate(p, "the end after Ctrl-C")
        self.assertEqual(p.returncode, 130, seen + err)
        self.assertEqual(err.count("stopping once this picture is downloaded"), 1, err)
        answer = json.loads(out)
        self.assertEqual(answer["error"], "stopped by Ctrl-C after shot 1/3")
        self.assertEqual(answer["files"], [os.path.join("photos", "TSIM0001.JPG")])


class LimitsTest(CliCase):
    def test_the_limits_of_each_number(self):
        # Accepted values reach the camera, which refuses the connection: exit 1, not 2.
        refused = self.scenario(faults=[{"op": "Connect", "sticky": True}])
        cases = [
            (["shoot", "--count", "100000"], 1),
            (["shoot", "--count", "100001"], 2),
            (["shoot", "--interval", "86400"], 1),
            (["shoot", "--interval", "86400.5"], 2),
            (["shoot", "--interval", "0"], 1),
            (["shoot", "--timeout", "86400"], 1),
            (["shoot", "--timeout", "86400.1"], 2),
            (["shoot", "--timeout", "0.001"], 1),
            (["set", "iso", "1"], 1),
            (["set", "iso", "16777214"], 1),
            (["set", "iso", "18446744073709551615"], 2),
            (["set", "iso", "18446744073709551616"], 2),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args, scenario=refused)
                self.assertEqual(r.returncode, code, r.stderr)


class ModelNameTest(CliCase):
    def test_a_model_name_longer_than_the_tool_reads_is_cut(self):
        # The tool reads model names into 256 characters: a longer one is cut to 255, never overrun.
        long_name = "".join(chr(ord("A") + i % 26) for i in range(300))
        scenario = self.scenario(cameras=[{"model": long_name}])
        r = self.run_cli("list", scenario=scenario)
        self.assertEqual(r.stdout.splitlines(), ["1 camera", "0: " + long_name[:255] + ", serial SN692581"], r.stderr)
        r = self.run_cli("shell", stdin="--model %s status\n" % long_name, scenario=scenario)
        self.assertIn('error: this shell is connected to "%s", not to "%s"' % (long_name[:255], long_name), r.stderr)


class HelpTest(CliCase):
    def test_help_texts(self):
        top = self.run_cli("--help").stdout
        self.assertTrue(top.startswith("Remote control of a camera through Tessarin.\n"), top)
        self.assertIn("Exit status: 0 done, 1 the camera or its SDK refused, timed out or is not connected,\n"
                      "2 bad usage, 130 stopped by Ctrl-C.", top)
        self.assertIn("Connect to the first camera of this model", top)
        for args in (["set", "--help"], ["shoot", "--help"], ["set", "iso", "--help"]):
            with self.subTest(args=args):
                self.assertIn("Also: --json, --trace, --model MODEL, --serial SERIAL (see tessarin --help).",
                              self.run_cli(*args).stdout)
        shell = self.run_cli("shell", stdin="help\n--help\nshoot --help\nhelp --json\n")
        self.assertEqual(shell.returncode, 0, shell.stderr)
        out = shell.stdout
        self.assertIn("\n  list    Count the attached cameras and name each one's model and serial with its position\n"
                      "  shoot   Take pictures and wait until each one is downloaded\n", out)
        self.assertIn("\n          set iso: Set the ISO value (1 to 16777214, the camera's own encoding)\n", out)
        self.assertEqual(out.count("tessarin shell: one connection"), 3, out)  # help, --help, the JSON
        self.assertIn("--save-dir", out)
        self.assertNotIn("Also: --json", out)  # the command line's footer, not the shell's
        self.assertNotIn("\n\n\n", out)
        answer = json.loads(out.splitlines()[-1])
        self.assertTrue(answer["help"].startswith("tessarin shell"))
        self.assertFalse(answer["help"].endswith("\n"))


class OptionWordsTest(CliCase):
    def test_a_bad_option_is_named_as_given(self):
        cases = [
            (["get", "--trace=x"], "--trace takes no value"),
            (["--json=x", "get"], "--json takes no value"),
            (["shoot", "--mf=maybe"], "--mf takes no value"),
            (["get", "--model"], "--model needs a value"),
            (["--model", "a", "get", "--model", "b"], "--model takes one value, not 2"),
            (["shoot", "--count", "1", "--count", "2"], "--count takes one value, not 2"),
            (["shoot", "--timeout"], "--timeout needs a value"),
            (["set"], "set needs a command (one of: iso, focus)"),
            (["set", "focus"], "set focus needs af|mf (af (autofocus) or mf (manual))"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = self.run_cli(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stderr, "tessarin: %s (see tessarin --help)\n" % words)
        r = self.run_cli("shell", stdin="get --trace=x\n")
        self.assertEqual((r.returncode, r.stderr), (2, "connecting...\nerror: --trace takes no value (try help)\n"))


def loaded_path(name):
    """The file of a shared library this process has mapped (libc.so.6: any Linux process has)."""
    with open("/proc/self/maps", encoding="utf-8") as f:
        for line in f:
            path = line.split()[-1]
            if os.path.basename(path) == name:
                return path
    raise AssertionError("%s is not mapped into this process" % name)


class LibraryFilesTest(CliCase):
    """Which library and camera SDK files the tool loads, and what doctor says of an SDK file."""

    def setUp(self):
        super().setUp()
        self.bin = os.path.dirname(os.path.realpath(CLI))
        self.library = next(n for n in os.listdir(self.bin) if re.fullmatch(r"libtessarin\.so\.\d+", n))
        self.sdk = "libCr_Core.so"

    def tool_alone(self, *files):
        """A copy of the tool in a folder of its own, with these files of its build beside it."""
        folder = os.path.join(self.tmp, "alone-%d" % len(os.listdir(self.tmp)))
        os.makedirs(folder)
        for name in ("tessarin",) + files:
            shutil.copy(os.path.join(self.bin, name), folder)
        return os.path.join(folder, "tessarin")

    def test_doctor_on_the_simulator_and_on_a_file_without_the_entry_points(self):
        r = self.run_cli("doctor")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "camera SDK: " + os.path.join(self.bin, self.sdk))
        self.assertEqual(lines[1], "simulator: yes, Tessarin's own simulated camera SDK (no real camera)")
        entries = lines[2:-1]
        self.assertTrue(entries and all(l.startswith("  found    SCRSDK::") for l in entries), lines)
        self.assertEqual(lines[-1], "all %d SDK entry points Tessarin needs are there" % len(entries))
        answer = json.loads(self.run_cli("doctor", "--json").stdout)
        self.assertEqual((answer["ok"], answer["simulator"], answer["missing"]), (True, True, 0))
        self.assertEqual([e["found"] for e in answer["entryPoints"]], [True] * len(entries))

        # libc has none of them: each is listed as missing, and doctor fails naming how many.
        libc = loaded_path("libc.so.6")
        r = self.run_cli("doctor", "--sdk", libc)
        self.assert_one_line_fault(r, 1, "%d of the %d SDK entry points Tessarin needs are missing"
                                   % (len(entries), len(entries)))
        self.assertIn("simulator: no\n", r.stdout)
        self.assertEqual(r.stdout.count("  MISSING  SCRSDK::"), len(entries), r.stdout)
        answer = json.loads(self.run_cli("--json", "doctor", "--sdk", libc).stdout)
        self.assertEqual((answer["ok"], answer["kind"], answer["missing"]), (False, "refused", len(entries)))
        self.assertEqual([e["found"] for e in answer["entryPoints"]], [False] * len(entries))

        r = self.run_cli("doctor", "--sdk", os.path.join(self.tmp, "nowhere", self.sdk))
        self.assert_one_line_fault(r, 1, 'cannot load "%s": ' % os.path.join(self.tmp, "nowhere", self.sdk))

    def test_what_a_command_says_when_a_file_it_loads_is_missing(self):
        cases = [
            # files beside the tool, the fault's words, whether the missing SDK is named
            ((), 'cannot load "{dir}/%s": ' % self.library, False),
            ((self.library,), 'cannot load "{dir}/%s": ' % self.library, True),
        ]
        for files, words, names_sdk in cases:
            with self.subTest(files=files):
                tool = self.tool_alone(*files)
                r = subprocess.run([tool, "get", "iso"], capture_output=True, text=True, cwd=self.tmp, timeout=60)
                folder = os.path.dirname(tool)
                self.assert_one_line_fault(r, 1, words.format(dir=folder))
                hint = '; the camera SDK it needs, "%s", is not there' % os.path.join(folder, self.sdk)
                self.assertEqual(hint in r.stderr, names_sdk, r.stderr)
                self.assertTrue(r.stderr.endswith(" (tessarin doctor checks the camera SDK)\n"), r.stderr)
        # With the SDK beside the library, a library that will not load is not blamed on the SDK.
        tool = self.tool_alone(self.sdk)
        with open(os.path.join(os.path.dirname(tool), self.library), "wb") as f:
            f.write(b"not a library")
        r = subprocess.run([tool, "get", "iso"], capture_output=True, text=True, cwd=self.tmp, timeout=60)
        self.assert_one_line_fault(r, 1, "cannot load ")
        self.assertNotIn("is not there", r.stderr)

    def test_version_names_the_sdk_file_and_what_it_is(self):
        cases = [
            ((self.library, self.sdk), "(Tessarin simulated camera SDK)"),
            ((self.library,), "not found"),
        ]
        for files, what in cases:
            with self.subTest(files=files):
                tool = self.tool_alone(*files)
                r = subprocess.run([tool, "--version"], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines()[1],
                                 "camera SDK: %s %s" % (os.path.join(os.path.dirname(tool), self.sdk), what))

    def test_sdk_given_on_the_command_line(self):
        # A copy of the simulator under another name, in another folder: on Linux the library binds
        # to the SDK loaded first, whatever its file name.
        tool = self.tool_alone(self.library)
        other = os.path.join(self.tmp, "vendor", "libcamera-sdk.so")
        os.makedirs(os.path.dirname(other))
        shutil.copy(os.path.join(self.bin, self.sdk), other)
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json"))
        r = subprocess.run([tool, "--sdk", os.path.join("vendor", "libcamera-sdk.so"), "get", "iso"],
                           capture_output=True, text=True, cwd=self.tmp, env=env, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, "iso 100\n"), r.stderr)
        r = subprocess.run([tool, "--sdk", os.path.join("vendor", "nothing.so"), "get", "iso"],
                           capture_output=True, text=True, cwd=self.tmp, env=env, timeout=60)
        self.assert_one_line_fault(r, 1, 'cannot load the camera SDK "%s": '
                                   % os.path.join(self.tmp, "vendor", "nothing.so"))
        self.assertTrue(r.stderr.endswith(" (tessarin doctor checks it)\n"), r.stderr)


class PromptTest(test_cli.TerminalTest):
    """At the prompt, as at a terminal."""
    # Only this class's own tests.
    test_line_editing_and_history = None
    test_ctrl_c_returns_to_the_prompt = None

    def test_empty_and_comment_lines_at_the_prompt(self):
        self.start()
        self.until("tessarin> ", "the first prompt")
        for keys in ("\r", "   \r", "# nothing to run\r"):
            self.type(keys)
            shown = self.until("tessarin> ", "the prompt")
            self.assertNotIn("error", shown)
            self.assertNotIn("needed", shown)
        self.type("status\r")
        self.assertIn("connected yes", self.until("tessarin> ", "the prompt"))
        self.assertEqual(self.finish(), 0)

    def test_a_terminal_that_goes_away_ends_the_shell(self):
        # As when a remote session drops; SIGHUP ignored (nohup), so only the shell's own reading ends it.
        self.start(ignore_hangup=True)
        self.until("tessarin> ", "the first prompt")
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, self.fd)  # the terminal's last handle closed; self.fd stays open for the clean-up
        os.close(null)
        end = time.monotonic() + self.STEP_TIMEOUT
        while self.poll_exit() is None:
            if time.monotonic() > end:
                self.fail("waited %d s for the shell to end once its terminal was gone" % self.STEP_TIMEOUT)
            time.sleep(0.05)
        self.assertEqual(self.status, 0)
        self.assertEqual([c["op"] for c in self.calls() if c["op"] in ("Disconnect", "Release")],
                         ["Disconnect", "Release"])

    def test_the_prompt_waits_for_as_long_as_it_takes(self):
        # A pause at the prompt, longer than the editor's own look for Ctrl-C (0.1 s), ends nothing.
        self.start()
        self.until("tessarin> ", "the first prompt")
        time.sleep(0.5)
        self.type("status\r")
        self.assertIn("connected yes", self.until("tessarin> ", "the prompt after a pause"))
        self.assertEqual(self.finish(), 0)

    @unittest.skipUnless(test_cli.EDITING, "the tool was built without libedit")
    def test_history_keeps_a_repeated_line_once(self):
        self.start()
        self.until("tessarin> ", "the first prompt")
        for line in ("get iso", "status", "status"):
            self.type(line + "\r")
            self.until("tessarin> ", "the prompt")
        self.type("\x1b[A\x1b[A\r")  # two lines back: the line before the repeated one
        self.assertIn("iso 100", self.until("tessarin> ", "the prompt"))
        self.assertEqual(self.finish(), 0)

    @unittest.skipUnless(test_cli.EDITING, "the tool was built without libedit")
    def test_text_that_is_not_ascii(self):
        self.start()
        self.until("tessarin> ", "the first prompt")
        self.type("get \u00e9t\u00e9\r")
        self.assertIn('unknown property "\u00e9t\u00e9"', self.until("tessarin> ", "the prompt"))
        self.assertEqual(self.finish(), 2)


if __name__ == "__main__":
    unittest.main()
