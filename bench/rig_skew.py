#!/usr/bin/env python3
"""Take skew of a rig on one machine: N agents on simulated cameras, a broker of
its own, K takes each (manual focus unless --mode af); skew p50/p99/max over the press moments in
the simulator's call logs (the wall clock at each release SendCommand),
scheduled takes against fire-on-receipt, and the time from the take request to
the last picture gathered.

    python3 bench/rig_skew.py [--cli build/linux/bin/tessarin] [--agents 8,16,64] [--takes 20] [--mode mf|af]

Not a test: it prints figures and fails only when the rig does.
"""
import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rig"))
import rig_support  # noqa: E402

RELEASE, DOWN = 0, 1


def presses(agent):
    """The wall-clock moments (us) of the agent's release presses, in order."""
    return [c["wall_us"] for c in agent.calls("SendCommand")
            if c["args"].get("command") == RELEASE and c["args"].get("param") == DOWN]


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def run(n, takes, on_receipt, mode):
    with rig_support.Rig(f"bench{n}") as rig:
        scenario = os.path.join(rig.tmp, "rig.json")
        with open(scenario, "w") as f:
            json.dump({"rig": {"count": n, "model": "Rig Cam", "prefix": "B"},
                       "timing": {"connect_ms": 10, "capture_ms": 5, "download_ms": 20, "property_ms": 10}}, f)
        serials = [f"B{i:02d}" for i in range(1, n + 1)]
        for s in serials:
            rig.add(s, scenario, extra=["--on-receipt"] if on_receipt else ())
        rig.wait_online(serials, timeout=60)
        gathered = []
        collect = os.path.join(rig.tmp, "gathered")
        for _ in range(takes):
            status, answer = rig.shoot(*(["--mf"] if mode == "mf" else []), "--in", "300ms", "--expect", str(n),
                                       "--collect", collect, timeout=300)
            if status != 0:
                raise SystemExit(f"{n} agents: a take failed: {answer}")
            gathered.append(answer["request_to_last_ms"])
        moments = [presses(rig.agents[s]) for s in serials]
        skews = []
        for i in range(takes):
            at = [m[i] for m in moments]
            skews.append((max(at) - min(at)) / 1000)
        for a in rig.agents.values():
            a.leave()
        return skews, gathered


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.environ.get("TESSARIN_CLI", "build/linux/bin/tessarin"))
    ap.add_argument("--agents", default="8,16,64")
    ap.add_argument("--takes", type=int, default=20)
    ap.add_argument("--mode", choices=["mf", "af"], default="mf",
                    help="mf: the press is the release; af: Sony_Shoot, its half-press and waits first")
    args = ap.parse_args()
    rig_support.CLI = os.path.abspath(args.cli)
    missing = rig_support.missing_tools()
    if missing:
        raise SystemExit(f"needs {missing}")
    print(f"focus {args.mode}; {args.takes} takes each; the take fired 300 ms after its request")
    print(f"{'agents':>6} {'mode':>10} {'p50 ms':>8} {'p99 ms':>8} {'max ms':>8}   request->last file gathered p50/max ms")
    for n in [int(x) for x in args.agents.split(",")]:
        for on_receipt in (False, True):
            skews, gathered = run(n, args.takes, on_receipt, args.mode)
            print(f"{n:>6} {'receipt' if on_receipt else 'scheduled':>10} {percentile(skews, .5):8.3f} "
                  f"{percentile(skews, .99):8.3f} {max(skews):8.3f}   {statistics.median(gathered):.1f}/{max(gathered):.1f}",
                  flush=True)


if __name__ == "__main__":
    main()
