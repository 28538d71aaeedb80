"""Runs `tessarin serve` on the simulated camera and talks to it over HTTP.

TESSARIN_CLI names the binary. Each server gets its own temporary folder
(save folder, call log) and a scenario from this folder.
"""
import http.client
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("TESSARIN_CLI", "tessarin")
# tessarin.exe runs under Wine (TESSARIN_WINE names it); paths it reports are Windows paths.
ON_WINE = CLI.lower().endswith(".exe")
WINE = os.environ.get("TESSARIN_WINE", "wine")


def command(cli=None):
    """The start of a command line that runs the tool."""
    return ([WINE] if ON_WINE else []) + [cli or CLI]


def native(path):
    """A path as the tool reports it."""
    return "Z:" + path.replace("/", "\\") if ON_WINE else path


def tool_env(extra=None):
    env = dict(os.environ, **(extra or {}))
    if ON_WINE:
        env.setdefault("WINEDEBUG", "-all")
    return env
START_TIMEOUT = 30  # hang guards only
REQUEST_TIMEOUT = 60


def is_jpeg(data):
    return data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"


class Server:
    """One `tessarin serve` process; stop() or the with-block ends it."""

    def __init__(self, *args, scenario="fast.json", listen="127.0.0.1:0", save_dir=None, env=None,
                 printed_token=False, cli=None):
        self.tmp = tempfile.mkdtemp(prefix="tessarin-serve-")
        self.save_dir = save_dir or os.path.join(self.tmp, "photos")
        self.log_path = os.path.join(self.tmp, "calls.jsonl")
        self.stderr_path = os.path.join(self.tmp, "stderr.txt")
        full_env = tool_env(dict(TESSARIN_SIM_SCENARIO=os.path.join(HERE, scenario), TESSARIN_SIM_LOG=self.log_path,
                                 **(env or {})))
        line = command(cli) + ["serve", "--save-dir", self.save_dir, *args]
        if listen:
            at = line.index("serve") + 1
            line[at:at] = ["--listen", listen]
        self._stderr = open(self.stderr_path, "w", encoding="utf-8")
        # Under Wine the server stops when its stdin closes (Windows has no SIGTERM).
        self.proc = subprocess.Popen(line, stdout=subprocess.PIPE, stderr=self._stderr, text=True,
                                     stdin=subprocess.PIPE if ON_WINE else subprocess.DEVNULL, cwd=self.tmp,
                                     env=full_env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read_stdout, daemon=True).start()
        self.token = None
        self.streams = []
        first = self._line()
        if not first.startswith("serving http://"):
            self.stop()
            raise AssertionError("serve did not start: %r; stderr: %s" % (first, self.stderr()))
        self.base = first.split(" ", 1)[1].rstrip("/")
        hostport = self.base[len("http://"):]
        self.host, port = hostport.rsplit(":", 1)
        self.port = int(port)
        if printed_token:
            line = self._line()
            if not line.startswith("token "):
                self.stop()
                raise AssertionError("no token printed: %r" % line)
            self.token = line.split()[1]

    def _read_stdout(self):
        try:
            for line in self.proc.stdout:
                self.lines.put(line.rstrip("\r\n"))
        except (OSError, ValueError):
            pass  # closed by stop()
        self.lines.put(None)

    def _line(self):
        try:
            line = self.lines.get(timeout=START_TIMEOUT)
        except queue.Empty:
            return "(nothing within %d s)" % START_TIMEOUT
        return line if line is not None else "(output ended)"

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8") as f:
            return f.read()

    def terminate(self):
        """Asks the server to stop: SIGTERM, or under Wine the end of its stdin."""
        if self.proc.poll() is not None:
            return
        if ON_WINE:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        else:
            self.proc.send_signal(signal.SIGTERM)

    def stop(self):
        """terminate(); returns the exit status."""
        for stream in self.streams:
            stream.close()
        self.streams = []
        self.terminate()
        try:
            rc = self.proc.wait(timeout=START_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        self._stderr.close()
        self.proc.stdout.close()
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        return rc

    def cleanup(self):
        rc = self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return rc

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *rest):
        rc = self.stop()
        stderr = self.stderr()
        self.cleanup()
        if exc_type is not None:
            sys.stderr.write("serve's stderr:\n" + stderr)
        # A clean stop exits 0; a sanitizer's report or a crash at the end does not.
        elif rc != 0:
            raise AssertionError("serve exited with %d; stderr:\n%s" % (rc, stderr))
        # Nothing the simulated SDK handed out was used wrongly.
        elif "Cr_Core: misuse:" in stderr:
            raise AssertionError("misuse of what the SDK handed out; stderr:\n" + stderr)

    def sdk_calls(self):
        """The simulator's call log: the operation of every SDK call so far."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line)["op"] for line in f if line.strip()]

    def connection(self):
        return http.client.HTTPConnection(self.host.strip("[]"), self.port, timeout=REQUEST_TIMEOUT)

    def request(self, method, path, body=None, headers=None, conn=None):
        """(status, headers, body bytes); `body` as a dict is sent as JSON."""
        own = conn is None
        conn = conn or self.connection()
        hdrs = dict(headers or {})
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            hdrs.setdefault("Content-Type", "application/json")
        try:
            conn.request(method, path, body=body, headers=hdrs)
            r = conn.getresponse()
            hdrs = dict((k.lower(), v) for k, v in r.getheaders())
            if hdrs.get("content-type", "").startswith("text/event-stream"):
                return r.status, hdrs, b""  # an open stream never ends by itself
            return r.status, hdrs, r.read()
        finally:
            if own:
                conn.close()

    def call(self, method, path, body=None, headers=None, conn=None):
        """(status, parsed JSON answer)."""
        status, hdrs, data = self.request(method, path, body, headers, conn)
        assert hdrs.get("content-type", "").startswith("application/json"), (status, hdrs, data)
        return status, json.loads(data)

    def post(self, action, body=None, **kw):
        return self.call("POST", "/api/" + action, {} if body is None else body, **kw)

    def events(self, headers=None):
        stream = EventStream(self, headers)
        self.streams.append(stream)
        return stream


class EventStream:
    """A reader of /api/events on its own thread; events land in a queue as (name, data)."""

    def __init__(self, server, headers=None):
        self.conn = server.connection()
        self.conn.request("GET", "/api/events", headers=headers or {})
        self.response = self.conn.getresponse()
        self.status = self.response.status
        self.events = queue.Queue()
        self.seen = []
        if self.status == 200:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        name, data = None, []
        try:
            for raw in self.response:
                line = raw.decode("utf-8").rstrip("\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    data.append(line[6:])
                elif line == "" and name is not None:
                    self.events.put((name, json.loads("\n".join(data))))
                    name, data = None, []
            self.events.put(("end", None))  # the server ended the stream as it should
            return
        except (OSError, ValueError, AttributeError, http.client.HTTPException):
            pass  # closed
        self.events.put(("broken", None))

    def next(self, timeout=REQUEST_TIMEOUT):
        event = self.events.get(timeout=timeout)
        self.seen.append(event)
        return event

    def wait_for(self, name, predicate=lambda data: True, timeout=REQUEST_TIMEOUT):
        """The first event of that name whose data passes; fails on time-out or end."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no %s event within %d s; seen %s" % (name, timeout, self.seen[-5:]))
            try:
                event, data = self.next(left)
            except queue.Empty:
                continue
            if event in ("end", "broken"):
                raise AssertionError("the stream ended while waiting for %s" % name)
            if event == name and predicate(data):
                return data

    def wait_end(self, timeout=REQUEST_TIMEOUT):
        """Fails unless the server ends the stream, with the stream's own last chunk, within the time."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the stream did not end within %d s; seen %s" % (timeout, self.seen[-5:]))
            try:
                event = self.next(left)[0]
                if event == "broken":
                    raise AssertionError("the stream broke off instead of ending")
                if event == "end":
                    return
            except queue.Empty:
                continue

    def close(self):
        if self.conn.sock is not None:
            try:
                self.conn.sock.shutdown(socket.SHUT_RDWR)  # wakes the reader
            except OSError:
                pass
        self.response.close()
        self.conn.close()


def resident_kib(pid):
    """The resident memory of a process, from /proc."""
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Raw:
    """A plain socket to a server, for what a well-behaved client never sends."""

    def __init__(self, server, timeout=REQUEST_TIMEOUT, source=None):
        self.sock = socket.create_connection((server.host.strip("[]"), server.port), timeout=timeout,
                                             source_address=(source, 0) if source else None)

    def send(self, data):
        """False once the server has closed its side."""
        try:
            self.sock.sendall(data)
            return True
        except OSError:
            return False

    def read_all(self):
        """Everything until the server closes; fails if it keeps the connection open past the time-out."""
        out = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                return out
            except socket.timeout:
                raise AssertionError("the server kept the connection open; had %r" % out[:300])
            if not chunk:
                return out
            out += chunk

    def read_answer(self):
        """One whole answer with a Content-Length."""
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
        while len(body) < length:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body

    def statuses(self, data):
        """The status of every answer in `data`."""
        return [int(code) for code in re.findall(rb"HTTP/1\.1 (\d{3}) ", data)]

    def close(self):
        self.sock.close()
