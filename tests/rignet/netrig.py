"""A rig spread over hosts made of Linux network namespaces, for the multi-host tests and benchmark.

One namespace per host, all on one bridge that lives in a namespace of its own
(so no traffic reaches the machine's own network): the broker on host 0, the
coordinator (`tessarin rig shoot`) on host 1, the cameras' agents on hosts 2...
A host's link may be delayed with jitter (vde's wirefilter, both directions:
this kernel has no netem), cut (a partition) or made lossy (nftables on the
bridge), and a host's agents may run with their wall clock ahead (libfaketime).

Needs root (namespaces, taps, nftables). Every namespace is named
`trn<pid>-...`, after the process that made it: teardown removes them by name,
ends the processes inside them, and names whatever it could not remove; a run
that was killed outright is swept by the next one (its pid is gone).
"""
import glob
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("TESSARIN_CLI", "tessarin")
MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
WAIT = 60  # hang guards only: every wait below says what it waited for
SUBNET = "10.77"  # the rig's own addresses, only ever inside its namespaces
BROKER_PORT = 1883
PREFIX = "trn"


def needs():
    """Why the harness cannot run here, or None. Root first: it is asked for, not skipped."""
    if os.geteuid() != 0:
        return "root"
    return None


def missing_tools():
    """The Debian packages the harness lacks, as a skip reason, or None."""
    wanted = {"ip": "iproute2", "nft": "nftables", "vde_switch": "vde-switch", "wirefilter": "vde-wirefilter",
              "mosquitto_sub": "mosquitto-clients"}
    missing = [pkg for tool, pkg in wanted.items() if not shutil.which(tool)]
    if not os.path.exists(MOSQUITTO):
        missing.append("mosquitto")
    if not os.path.exists(FAKETIME_LIB):
        missing.append("faketime")
    return ("the multi-host rig needs Debian's " + ", ".join(missing)) if missing else None


def run(*cmd, check=True, timeout=WAIT):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if check and p.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({p.returncode}): {p.stderr.strip()}")
    return p


def wait_for(what, check, timeout=WAIT):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        last = check()
        if last:
            return last
        time.sleep(0.05)
    raise AssertionError(f"gave up after {timeout} s waiting for {what}; last seen: {last!r}")


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def namespaces():
    p = run("ip", "netns", "list", check=False)
    return [line.split()[0] for line in p.stdout.splitlines() if line.strip()]


def remove_namespace(ns):
    """Ends every process inside `ns` and deletes it (its links and bridges go with it); returns a fault or None."""
    for _ in range(3):
        pids = [int(x) for x in run("ip", "netns", "pids", ns, check=False).stdout.split()]
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    p = run("ip", "netns", "delete", ns, check=False)
    if p.returncode != 0 and ns in namespaces():
        return f"namespace {ns}: {p.stderr.strip()}"
    return None


def sweep_leftovers():
    """Removes the namespaces of earlier runs whose process is gone (one killed outright leaves them)."""
    faults = []
    for ns in namespaces():
        m = re.match(rf"^{PREFIX}(\d+)-", ns)
        if m and not pid_alive(int(m.group(1))):
            fault = remove_namespace(ns)
            if fault:
                faults.append(fault)
    for d in glob.glob(os.path.join(tempfile.gettempdir(), "tessarin-rignet-*-*")):
        m = re.match(r"^tessarin-rignet-(\d+)-", os.path.basename(d))
        if m and not pid_alive(int(m.group(1))):
            shutil.rmtree(d, ignore_errors=True)
    return faults


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Agent:
    def __init__(self, net, host, serial, proc, log_path, stderr_path, save_dir):
        self.net, self.host, self.serial, self.proc = net, host, serial, proc
        self.log_path, self.stderr_path, self.save_dir = log_path, stderr_path, save_dir

    def presses(self):
        """The wall-clock moments (us, by the agent's own clock) of its release presses."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            calls = [json.loads(line) for line in f if line.strip()]
        return [c["wall_us"] for c in calls if c["op"] == "SendCommand" and c["args"].get("command") == 0
                and c["args"].get("param") == 1]

    def stderr_text(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None


class NetRig:
    """H camera hosts with C cameras each, plus a broker host and a coordinator host.

    delay: "2+1" (ms, jitter) for every camera host's and the coordinator's link, or None;
    delays: {host index: "50+5"} for hosts whose link differs;
    clock_ahead_ms: {host index: ms} for hosts whose agents' wall clock runs ahead.
    """

    def __init__(self, hosts, cameras, delay=None, clock_ahead_ms=None, name="net", scenario_timing=None,
                 delays=None):
        self.hosts, self.cameras, self.delay = hosts, cameras, delay
        self.delays = delays or {}
        self.clock_ahead_ms = clock_ahead_ms or {}
        self.name = name
        self.tag = f"{PREFIX}{os.getpid()}"
        self.tmp = tempfile.mkdtemp(prefix=f"tessarin-rignet-{os.getpid()}-")
        self.made = []  # namespaces, in the order made
        self.agents = {}
        self.broker = None
        self.broker_log = None
        self.scenario = os.path.join(self.tmp, "rig.json")
        self.owners = os.path.join(self.tmp, "owners")
        os.makedirs(self.owners)
        timing = scenario_timing or {"connect_ms": 10, "capture_ms": 5, "download_ms": 20, "property_ms": 10}
        with open(self.scenario, "w") as f:
            json.dump({"rig": {"count": hosts * cameras, "model": "Rig Cam", "prefix": "N"}, "timing": timing}, f)
        self._old_term = None

    # names
    @property
    def net_ns(self):
        return f"{self.tag}-net"

    def host_ns(self, i):
        return f"{self.tag}-h{i}"

    @staticmethod
    def ip(i):
        return f"{SUBNET}.{i // 250}.{i % 250 + 1}"

    @staticmethod
    def mac(i):
        return f"02:77:00:00:{i // 256:02x}:{i % 256:02x}"

    def camera_hosts(self):
        return list(range(2, 2 + self.hosts))

    def serials_of(self, host):
        # as the simulator's rig names them: as many digits as the count needs, at least two
        first = (host - 2) * self.cameras
        width = max(2, len(str(self.hosts * self.cameras)))
        return [f"N{n:0{width}d}" for n in range(first + 1, first + self.cameras + 1)]

    @property
    def serials(self):
        return [s for h in self.camera_hosts() for s in self.serials_of(h)]

    @property
    def broker_address(self):
        return f"{self.ip(0)}:{BROKER_PORT}"

    # life
    def __enter__(self):
        faults = sweep_leftovers()
        if faults:
            print("rignet: could not remove leftovers of an earlier run: " + "; ".join(faults), file=sys.stderr)
        self._old_term = signal.signal(signal.SIGTERM, self._on_term)
        try:
            self._build()
            self.start_broker()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def _on_term(self, signum, frame):
        self.stop()
        raise SystemExit(f"rignet: ended by signal {signum}; everything made was removed")

    def _ns(self, ns):
        run("ip", "netns", "add", ns)
        self.made.append(ns)
        run("ip", "-n", ns, "link", "set", "lo", "up")

    def _build(self):
        net = self.net_ns
        self._ns(net)
        run("ip", "-n", net, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", net, "link", "set", "br0", "up")
        every = [0, 1] + self.camera_hosts()
        for i in every:
            ns = self.host_ns(i)
            self._ns(ns)
            # eth0 in the host, h<i> in the bridge's namespace
            run("ip", "-n", net, "link", "add", f"h{i}", "type", "veth", "peer", "name", "eth0", "netns", ns)
            run("ip", "-n", ns, "link", "set", "eth0", "address", self.mac(i))
            run("ip", "-n", ns, "addr", "add", f"{self.ip(i)}/16", "dev", "eth0")
            run("ip", "-n", ns, "link", "set", "eth0", "up")
            delay = self.delays.get(i, self.delay)
            if delay and i != 0:
                self._delayed_port(i, delay)
            else:
                # without a filter the veth is the bridge's port p<i>
                run("ip", "-n", net, "link", "set", f"h{i}", "name", f"p{i}")
                run("ip", "-n", net, "link", "set", f"p{i}", "master", "br0", "up")
        # Static neighbours: the broker knows every host, every host the broker.
        for i in every[1:]:
            run("ip", "-n", self.host_ns(0), "neigh", "replace", self.ip(i), "lladdr", self.mac(i), "dev", "eth0",
                "nud", "permanent")
            run("ip", "-n", self.host_ns(i), "neigh", "replace", self.ip(0), "lladdr", self.mac(0), "dev", "eth0",
                "nud", "permanent")
        run("ip", "netns", "exec", net, "nft", "add", "table", "bridge", "rignet")
        run("ip", "netns", "exec", net, "nft", "add", "chain", "bridge", "rignet", "forward",
            "{ type filter hook forward priority 0 ; policy accept ; }")

    def _delayed_port(self, i, delay):
        """h<i> on a bridge of its own with tap a<i>; a vde hub on a<i>, wirefilter between it and tap p<i> on br0."""
        net = self.net_ns
        run("ip", "-n", net, "link", "add", f"b{i}", "type", "bridge")
        run("ip", "-n", net, "tuntap", "add", "dev", f"a{i}", "mode", "tap")
        run("ip", "-n", net, "tuntap", "add", "dev", f"p{i}", "mode", "tap")
        run("ip", "-n", net, "link", "set", f"h{i}", "master", f"b{i}", "up")
        run("ip", "-n", net, "link", "set", f"a{i}", "master", f"b{i}", "up")
        run("ip", "-n", net, "link", "set", f"b{i}", "up")
        run("ip", "-n", net, "link", "set", f"p{i}", "master", "br0", "up")
        sock = os.path.join(self.tmp, f"vde{i}")
        log = os.path.join(self.tmp, f"wirefilter{i}.log")
        run("ip", "netns", "exec", net, "sh", "-c",
            f"vde_switch --daemon --hub --tap a{i} --sock {sock} </dev/null >{log}.switch 2>&1")
        wait_for(f"vde_switch's socket for host {i}", lambda: os.path.exists(os.path.join(sock, "ctl")), 10)
        run("ip", "netns", "exec", net, "sh", "-c",
            f"setsid -f sh -c 'sleep infinity | wirefilter -v {sock}:tap://p{i} -d {delay}' </dev/null >{log} 2>&1")

    def stop(self):
        """Removes everything made, by name; fails naming what could not be removed."""
        for a in self.agents.values():
            if a.proc.poll() is None:
                a.proc.kill()
                a.proc.wait()
            a.proc.stdin.close()
        self.agents = {}
        self.stop_broker()
        faults = []
        for ns in reversed(self.made):
            fault = remove_namespace(ns)
            if fault:
                faults.append(fault)
        self.made = []
        shutil.rmtree(self.tmp, ignore_errors=True)
        if self._old_term is not None:
            signal.signal(signal.SIGTERM, self._old_term)
            self._old_term = None
        if faults:
            raise AssertionError("rignet: could not remove " + "; ".join(faults))

    # the broker
    def start_broker(self):
        conf = os.path.join(self.tmp, "broker.conf")
        with open(os.path.join(HERE, "broker.conf")) as f:
            text = f.read().replace("@PORT@", str(BROKER_PORT))
        with open(conf, "w") as f:
            f.write(text)
        self.broker_log = open(os.path.join(self.tmp, "broker.log"), "ab")
        self.broker = subprocess.Popen(["ip", "netns", "exec", self.host_ns(0), MOSQUITTO, "-c", conf],
                                       stdout=self.broker_log, stderr=subprocess.STDOUT)
        wait_for("the broker listening on host 0", lambda: self.in_host(
            0, "sh", "-c", f"ss -ltn | grep -q ':{BROKER_PORT} '", check=False).returncode == 0 or
            self.broker.poll() is not None, 20)
        if self.broker.poll() is not None:
            raise AssertionError(f"the broker exited at start: see {self.tmp}/broker.log")

    def stop_broker(self):
        if self.broker and self.broker.poll() is None:
            self.broker.terminate()
            try:
                self.broker.wait(10)
            except subprocess.TimeoutExpired:
                self.broker.kill()
                self.broker.wait()
        self.broker = None
        if self.broker_log:
            self.broker_log.close()
            self.broker_log = None

    def broker_cpu_s(self):
        """The broker's CPU time so far (user + system), in seconds."""
        with open(f"/proc/{self.broker.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    # faults on a host's link, at the bridge (the host's own link stays up, as a cut cable further on would)
    def partition(self, host):
        self._rule(host, "drop", "cut")

    def lossy(self, host, percent=5):
        self._rule(host, f"numgen random mod 100 < {percent} drop", "loss")

    def heal(self, host):
        p = run("ip", "netns", "exec", self.net_ns, "nft", "-a", "list", "chain", "bridge", "rignet", "forward")
        for line in p.stdout.splitlines():
            m = re.search(rf'comment "host{host}-\w+" # handle (\d+)', line)
            if m:
                run("ip", "netns", "exec", self.net_ns, "nft", "delete", "rule", "bridge", "rignet", "forward",
                    "handle", m.group(1))

    def _rule(self, host, verdict, why):
        for side in ("iifname", "oifname"):
            run("ip", "netns", "exec", self.net_ns, "nft", "add", "rule", "bridge", "rignet", "forward", side,
                f"p{host}", *verdict.split(), "comment", f'"host{host}-{why}"')

    # processes
    def in_host(self, i, *cmd, check=True, timeout=WAIT):
        return run("ip", "netns", "exec", self.host_ns(i), *cmd, check=check, timeout=timeout)

    def round_trips_ms(self, host, count=20):
        """TCP connects from `host` to the broker: each is one round trip over both links (SYN, SYN-ACK)."""
        code = ("import socket,sys,time\nout=[]\nfor _ in range(%d):\n t=time.perf_counter()\n"
                " s=socket.create_connection((sys.argv[1],%d),timeout=5)\n out.append((time.perf_counter()-t)*1e3)\n"
                " s.close()\n time.sleep(0.02)\nprint(' '.join('%%.3f'%%x for x in out))" % (count, BROKER_PORT))
        p = self.in_host(host, sys.executable, "-c", code, self.ip(0))
        return [float(x) for x in p.stdout.split()]

    def start_agents(self, extra=()):
        for h in self.camera_hosts():
            for s in self.serials_of(h):
                self.start_agent(h, s, extra)

    def start_agent(self, host, serial, extra=()):
        d = os.path.join(self.tmp, f"agent-{serial}")
        os.makedirs(d, exist_ok=True)
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=self.scenario, TESSARIN_SIM_LOG=os.path.join(d, "calls.jsonl"),
                   TESSARIN_SIM_OWNERS=self.owners)
        prefix = []
        ahead = self.clock_ahead_ms.get(host)
        if ahead:
            # libfaketime moves this process's wall clock only; its monotonic clock stays true.
            # An ASan build's runtime would come after libfaketime: it is told that this is meant
            # (put first, the two deadlock on clock_gettime at start).
            asan = ":".join(x for x in (env.get("ASAN_OPTIONS"), "verify_asan_link_order=0") if x)
            prefix = ["env", f"LD_PRELOAD={FAKETIME_LIB}", f"ASAN_OPTIONS={asan}", f"FAKETIME=+{ahead / 1000:.3f}",
                      "FAKETIME_DONT_FAKE_MONOTONIC=1", "FAKETIME_NO_CACHE=1"]
        stderr_path = os.path.join(d, "stderr.txt")
        with open(stderr_path, "wb") as err:
            proc = subprocess.Popen(
                ["ip", "netns", "exec", self.host_ns(host), *prefix, CLI, "agent", "--broker", self.broker_address,
                 "--rig", self.name, "--serial", serial, "--save-dir", os.path.join(d, "photos"), *extra],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err, env=env)
        self.agents[serial] = Agent(self, host, serial, proc, os.path.join(d, "calls.jsonl"), stderr_path,
                                    os.path.join(d, "photos"))

    def rig(self, *args, timeout=300):
        """`tessarin --json rig ...` on the coordinator's host; returns (exit status, answer)."""
        p = subprocess.run(["ip", "netns", "exec", self.host_ns(1), CLI, "--json", "rig", *args, "--broker",
                            self.broker_address, "--rig", self.name], capture_output=True, text=True, timeout=timeout)
        try:
            return p.returncode, json.loads(p.stdout)
        except ValueError:
            raise AssertionError(f"rig {args}: no JSON answer (exit {p.returncode}): {p.stdout!r} {p.stderr!r}")

    def rig_async(self, *args):
        """Starts `tessarin --json rig ...` on the coordinator's host; returns a handle whose result() waits."""
        out = os.path.join(self.tmp, f"rig-{time.monotonic_ns()}.json")
        f = open(out, "w")
        proc = subprocess.Popen(["ip", "netns", "exec", self.host_ns(1), CLI, "--json", "rig", *args, "--broker",
                                 self.broker_address, "--rig", self.name], stdout=f, stderr=subprocess.PIPE, text=True)

        class Handle:
            stderr = ""

            def result(self_, timeout=300):
                try:
                    _, err = proc.communicate(timeout=timeout)
                    self_.stderr = err
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    raise AssertionError(f"rig {args} did not end within {timeout} s")
                finally:
                    f.close()
                with open(out) as g:
                    text = g.read()
                try:
                    return proc.returncode, json.loads(text)
                except ValueError:
                    raise AssertionError(f"rig {args}: no JSON answer (exit {proc.returncode}): {text!r} {err!r}")
        return Handle()

    def states(self):
        status, answer = self.rig("status")
        return {c["serial"]: c for c in answer["cameras"]} if status == 0 else {}

    def wait_online(self, serials=None, timeout=WAIT):
        serials = serials or self.serials

        missing = []

        def online():
            states = self.states()
            missing[:] = [x for x in serials if states.get(x, {}).get("state") != "online"]
            return not missing
        try:
            return wait_for(f"{len(serials)} agents online", online, timeout)
        except AssertionError as e:
            errors = {x: self.agents[x].stderr_text()[-300:] for x in missing[:4] if x in self.agents}
            raise AssertionError(f"{e}; not online: {missing}; their last words: {errors}") from None

    def watch_states(self):
        """A mosquitto_sub on the coordinator's host that keeps the newest state of each camera."""
        return StateWatch(self)


class StateWatch:
    def __init__(self, net):
        self.latest = {}
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["ip", "netns", "exec", net.host_ns(1), "mosquitto_sub", "-h", net.ip(0), "-p", str(BROKER_PORT), "-q",
             "1", "-v", "-t", f"tessarin/rig/{net.name}/agent/+/state"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            topic, _, payload = line.partition(" ")
            try:
                state = json.loads(payload)
            except ValueError:
                continue
            with self.lock:
                self.latest[topic.split("/")[-2]] = state

    def get(self):
        with self.lock:
            return dict(self.latest)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
