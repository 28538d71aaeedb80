#!/usr/bin/env python3
"""A booth client's capture-to-image time on `tessarin serve --compat digicamcontrol`.

Each round sends CMD=Capture on one connection and, from the moment it is sent,
polls lastcaptured on another every 5 ms; the time is from the send until
lastcaptured names the new picture. The simulated camera keeps its default
timing (picture taken 20 ms after the press, on disk 300 ms later).

    python3 bench/serve_capture_to_image.py build/linux/bin/tessarin [rounds]
"""
import http.client
import json
import shutil
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

POLL = 0.005


def get(conn, path):
    conn.request("GET", path)
    r = conn.getresponse()
    return r.status, r.read().decode("utf-8", "replace")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    cli = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    tmp = tempfile.mkdtemp(prefix="tessarin-capture-bench-")
    scenario = os.path.join(tmp, "scenario.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"cameras": [{"model": "Booth Cam"}]}, f)
    env = dict(os.environ, TESSARIN_SIM_SCENARIO=scenario)
    proc = subprocess.Popen([cli, "serve", "--compat", "digicamcontrol", "--listen", "127.0.0.1:0", "--save-dir",
                             os.path.join(tmp, "photos")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL, text=True, env=env)
    try:
        first = proc.stdout.readline()
        if not first.startswith("serving http://"):
            sys.exit("serve did not start: %r" % first)
        port = int(first.strip().rstrip("/").rsplit(":", 1)[1])
        shots = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        polls = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        times = []
        last = get(polls, "/?slc=get&param1=lastcaptured")[1]
        for _ in range(rounds):
            answer = {}

            def capture():
                answer["reply"] = get(shots, "/?CMD=Capture")

            start = time.perf_counter()
            thread = threading.Thread(target=capture)
            thread.start()
            while True:
                name = get(polls, "/?slc=get&param1=lastcaptured")[1]
                if name not in ("-", "?", last):
                    break
                if time.perf_counter() - start > 30:
                    sys.exit("no new picture within 30 s (lastcaptured %r)" % name)
                time.sleep(POLL)
            times.append((time.perf_counter() - start) * 1000)
            last = name
            thread.join(timeout=30)
            if answer.get("reply", (0,))[0] != 200:
                sys.exit("the capture failed: %r" % (answer.get("reply"),))
        print("capture-to-image over %d captures (lastcaptured polled every %d ms):" % (rounds, POLL * 1000))
        print("  mean %.1f ms, median %.1f ms, min %.1f ms, max %.1f ms" %
              (statistics.mean(times), statistics.median(times), min(times), max(times)))
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
