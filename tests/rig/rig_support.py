"""A broker of the tests' own and agents on simulated cameras, for the rig's tests.

TESSARIN_CLI names the tool. Every broker, agent and folder is removed when its
test ends, whatever the outcome (the classes are context managers and
unittest's cleanups call stop()).
"""
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("TESSARIN_CLI", "tessarin")
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
MOSQUITTO_PUB = shutil.which("mosquitto_pub")
START_TIMEOUT = 20  # hang guards only


def missing_tools():
    """What the tests need that the machine lacks, as a skip reason, or None."""
    if not os.path.exists(MOSQUITTO):
        return "mosquitto (Debian: mosquitto)"
    if not MOSQUITTO_PUB:
        return "mosquitto_pub (Debian: mosquitto-clients)"
    return None


def wait_for(what, check, timeout):
    """Polls check() until it answers something true; fails naming `what` and the last answer."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(0.02)
    raise AssertionError(f"gave up after {timeout} s waiting for {what}; last seen: {last!r}")


def windows_path(path):
    """A Linux path as a program under Wine names it."""
    return "Z:" + path.replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto with the tests' config file, on a free loopback port; never the system's service."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.port = None
        self.proc = None

    def start(self, port=None):
        for _ in range(5):
            self.port = port or free_port()
            conf = os.path.join(self.tmp, "broker.conf")
            with open(os.path.join(HERE, "broker.conf")) as f:
                text = f.read().replace("@PORT@", str(self.port))
            with open(conf, "w") as f:
                f.write(text)
            self.log = open(os.path.join(self.tmp, "broker.log"), "ab")
            self.proc = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=self.log, stderr=subprocess.STDOUT)
            if self._listening():
                return self
            self.stop()
            if port:
                break
        raise AssertionError(f"the broker did not listen on a port within {START_TIMEOUT} s: see {self.tmp}/broker.log")

    def _listening(self):
        end = time.monotonic() + START_TIMEOUT
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                return False  # the port was taken meanwhile
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.02)
        return False

    @property
    def address(self):
        return f"127.0.0.1:{self.port}"

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if getattr(self, "log", None):
            self.log.close()
            self.log = None

    def restart(self):
        self.stop()
        return self.start(self.port)

    def publish(self, topic, payload):
        subprocess.run([MOSQUITTO_PUB, "-h", "127.0.0.1", "-p", str(self.port), "-q", "1", "-t", topic, "-m", payload],
                       check=True, timeout=START_TIMEOUT)


class Agent:
    """`tessarin agent` on a simulated camera of its own; closing its stdin makes it leave."""

    def __init__(self, rig, serial, scenario="rig3.json", tag="", extra=(), wine_cli=None):
        self.rig = rig
        self.serial = serial
        self.dir = os.path.join(rig.tmp, "agent-" + serial + tag)
        self.save_dir = os.path.join(self.dir, "photos")
        self.log_path = os.path.join(self.dir, "calls.jsonl")
        os.makedirs(self.dir, exist_ok=True)
        self.stderr_path = os.path.join(self.dir, f"stderr-{time.monotonic_ns()}.txt")
        self.stderr = open(self.stderr_path, "wb")
        env = rig.sim_env(scenario, self.log_path)
        command, save_dir = [CLI], self.save_dir
        if wine_cli:
            # tessarin.exe under Wine, which names the same files by Windows paths
            command = [os.environ.get("TESSARIN_WINE", "wine"), wine_cli]
            save_dir = windows_path(self.save_dir)
            env.update(WINEDEBUG="-all", TESSARIN_SIM_SCENARIO=windows_path(env["TESSARIN_SIM_SCENARIO"]),
                       TESSARIN_SIM_LOG=windows_path(self.log_path), TESSARIN_SIM_OWNERS=windows_path(rig.owners))
        # A process group of its own: the kernel sends SIGHUP to a stopped agent (rig.Kill stops one)
        # when the group it is in is left orphaned, as the test's own group may be under a runner.
        self.proc = subprocess.Popen(
            [*command, "agent", "--broker", rig.broker.address, "--rig", rig.name, "--serial", serial,
             "--save-dir", save_dir, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.stderr, env=env, process_group=0)

    def leave(self, timeout=START_TIMEOUT):
        """Closes stdin and waits for the exit; returns the exit status."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.kill()
                raise AssertionError(f"agent {self.serial} did not leave within {timeout} s of its stdin closing")
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def calls(self, op):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [c for c in map(json.loads, f) if c["op"] == op]

    def close(self):
        self.kill()
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.stderr.close()


class Rig:
    """A broker and its agents in one temporary folder."""

    def __init__(self, name="test"):
        self.name = name
        self.tmp = tempfile.mkdtemp(prefix="tessarin-rig-")
        self.broker = Broker(self.tmp)
        self.agents = {}
        self.owners = os.path.join(self.tmp, "owners")
        os.makedirs(self.owners)

    def __enter__(self):
        self.broker.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for a in self.agents.values():
            a.close()
        self.broker.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def sim_env(self, scenario, log_path):
        """The environment of a process on the simulator: one camera is held by one process at a time."""
        return dict(os.environ, TESSARIN_SIM_SCENARIO=os.path.join(HERE, scenario), TESSARIN_SIM_LOG=log_path,
                    TESSARIN_SIM_OWNERS=self.owners)

    def add(self, serial, scenario="rig3.json", tag="", extra=(), wine_cli=None):
        agent = Agent(self, serial, scenario, tag, extra, wine_cli)
        self.agents[serial + tag] = agent
        return agent

    def run(self, *args, timeout=120):
        """Runs `tessarin --json rig ...`; returns (exit status, answer)."""
        p = subprocess.run([CLI, "--json", "rig", *args, "--broker", self.broker.address, "--rig", self.name],
                           capture_output=True, text=True, timeout=timeout)
        try:
            answer = json.loads(p.stdout)
        except ValueError:
            raise AssertionError(f"rig {args}: no JSON answer (exit {p.returncode}): {p.stdout!r} {p.stderr!r}")
        return p.returncode, answer

    def states(self):
        status, answer = self.run("status")
        if status != 0:
            return {}
        return {c["serial"]: c for c in answer["cameras"]}

    def wait_states(self, what, check, timeout=START_TIMEOUT):
        """Waits until check(states by serial) holds."""
        return wait_for(what, lambda: (lambda s: s if check(s) else None)(self.states()), timeout)

    def wait_online(self, serials, timeout=START_TIMEOUT):
        return self.wait_states(f"agents {sorted(serials)} online",
                                lambda s: all(s.get(x, {}).get("state") == "online" for x in serials), timeout)

    def shoot(self, *args, timeout=120):
        return self.run("shoot", *args, timeout=timeout)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
