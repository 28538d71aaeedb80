#!/usr/bin/env python3
"""Requests per second and answer times of `tessarin serve`, beside another build of it.

Each server runs on the simulated camera, pinned to two cores (taskset -c 0,1);
the load (tessarin_serve_load, keep-alive clients each on its own connection,
GET PATH one after another) runs on other cores. For 1, 16 and 64 clients it
prints requests per second, p50 and p99 of each server, and new/old.

    python3 bench/serve_http.py build/linux/bin/tessarin [OLD_TESSARIN] [--seconds S] [--path P]

The load tool is looked for beside the new tessarin (build/linux/bin).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

CLIENTS = (1, 16, 64)


def start(cli, tmp, name):
    scenario = os.path.join(tmp, "scenario.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"cameras": [{"model": "Booth Cam"}]}, f)
    env = dict(os.environ, TESSARIN_SIM_SCENARIO=scenario)
    line = ["taskset", "-c", "0,1", cli, "serve", "--listen", "127.0.0.1:0", "--save-dir", os.path.join(tmp, name)]
    proc = subprocess.Popen(line, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                            text=True, env=env)
    first = proc.stdout.readline()
    if not first.startswith("serving http://"):
        proc.kill()
        sys.exit("%s did not start: %r" % (cli, first))
    return proc, int(first.strip().rstrip("/").rsplit(":", 1)[1])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(cli, load, seconds, path):
    tmp = tempfile.mkdtemp(prefix="tessarin-http-bench-")
    proc, port = start(cli, tmp, "photos")
    rows = {}
    try:
        cores = "2-%d" % max(2, min(os.cpu_count() - 1, 9))
        for clients in CLIENTS:
            spent = cpu_seconds(proc.pid)
            out = subprocess.run(["taskset", "-c", cores, load, str(port), str(clients), str(seconds), path],
                                 capture_output=True, text=True, timeout=seconds + 60)
            spent = cpu_seconds(proc.pid) - spent
            if out.returncode != 0:
                sys.exit("load failed: " + out.stdout + out.stderr)
            _, rate, p50, p99, failed, _reconnects = out.stdout.split()
            rows[clients] = (float(rate), float(p50), float(p99), int(failed), spent / (float(rate) * seconds))
            time.sleep(0.5)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(tmp, ignore_errors=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("new")
    parser.add_argument("old", nargs="?")
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--path", default="/api/status")
    args = parser.parse_args()
    load = os.path.join(os.path.dirname(os.path.abspath(args.new)), "tessarin_serve_load")
    if not os.path.exists(load):
        sys.exit("no %s: build the linux preset" % load)
    new = measure(args.new, load, args.seconds, args.path)
    old = measure(args.old, load, args.seconds, args.path) if args.old else None
    print("GET %s, %g s per row, servers on cores 0-1" % (args.path, args.seconds))
    print("%8s  %28s  %28s  %8s" % ("clients", "new: req/s  p50 us  p99 us", "old: req/s  p50 us  p99 us",
                                     "new/old"))
    for clients in CLIENTS:
        n = new[clients]
        cells = "%10.0f %7.1f %7.1f" % n[:3]
        if old:
            o = old[clients]
            print("%8d  %28s  %28s  %8.2f" % (clients, cells, "%10.0f %7.1f %7.1f" % o[:3], n[0] / o[0]))
        else:
            print("%8d  %28s" % (clients, cells))
    for label, rows in (("new", new), ("old", old)):
        if rows:
            print("%s CPU per request (us): %s" % (label, ", ".join(
                "%d clients %.1f" % (c, rows[c][4] * 1e6) for c in CLIENTS)))


if __name__ == "__main__":
    main()
