#!/usr/bin/env python3
"""The rig across hosts (network namespaces, tests/rignet/netrig.py), links of 2 +- 1 ms each way:
take skew p50/p99/max over the press moments in the simulator's call logs, scheduled takes against
fire-on-receipt; the time from take request to the last file gathered; and per rig size the broker's
CPU per take and the agents' memory. Needs root.

    sudo python3 bench/rignet_scale.py [--cli build/linux/bin/tessarin] [--rigs 8x1,8x8,8x16] [--takes 20]

Not a test: it prints figures and fails only when the rig does.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "rignet"))
import netrig  # noqa: E402


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(q * (len(values) - 1))))]


def run(hosts, cameras, takes, on_receipt, delay):
    with netrig.NetRig(hosts, cameras, delay=delay, name="bench") as net:
        net.start_agents(["--on-receipt"] if on_receipt else ())
        net.wait_online(timeout=120)
        rtt = statistics.median(net.round_trips_ms(2, 20))
        collect = os.path.join(net.tmp, "gathered")
        n = len(net.serials)
        gathered, walls = [], []
        cpu0 = net.broker_cpu_s()
        for _ in range(takes):
            t = time.monotonic()
            status, answer = net.rig("shoot", "--mf", "--in", "500ms", "--expect", str(n), "--collect", collect)
            walls.append(time.monotonic() - t)
            if status != 0:
                raise SystemExit(f"{hosts}x{cameras}: a take failed: {answer.get('error')}")
            gathered.append(answer["request_to_last_ms"])
        cpu = (net.broker_cpu_s() - cpu0) / takes * 1000
        rss = [r for r in (a.rss_kib() for a in net.agents.values()) if r]
        moments = {s: a.presses() for s, a in net.agents.items()}
        skews = []
        for i in range(takes):
            at = [m[i] for m in moments.values()]
            skews.append((max(at) - min(at)) / 1000)
        return {"skews": skews, "gathered": gathered, "walls": walls, "cpu_ms": cpu,
                "rss_mib": (statistics.median(rss) / 1024, max(rss) / 1024), "rtt": rtt}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.environ.get("TESSARIN_CLI", "build/linux/bin/tessarin"))
    ap.add_argument("--rigs", default="8x1,8x8,8x16", help="HOSTSxCAMERAS, comma separated")
    ap.add_argument("--takes", type=int, default=20)
    ap.add_argument("--delay", default="2+1", help="wirefilter's delay each way, ms+jitter")
    ap.add_argument("--receipt", default="8x8", help="the rigs also run fire-on-receipt")
    args = ap.parse_args()
    netrig.CLI = os.path.abspath(args.cli)
    why = netrig.needs() or netrig.missing_tools()
    if why:
        raise SystemExit(f"needs {why}")
    print(f"links {args.delay} ms each way; {args.takes} manual-focus takes at --in 500ms per row")
    print(f"{'rig':>6} {'cams':>5} {'mode':>9} {'skew p50':>9} {'p99':>7} {'max':>7} {'req->last p50/max ms':>21} "
          f"{'shoot s':>8} {'broker cpu ms/take':>19} {'agent rss MiB med/max':>22} {'rtt ms':>7}")
    for rig in args.rigs.split(","):
        hosts, cameras = (int(x) for x in rig.split("x"))
        modes = [False, True] if rig in args.receipt.split(",") else [False]
        for on_receipt in modes:
            r = run(hosts, cameras, args.takes, on_receipt, args.delay)
            s = r["skews"]
            print(f"{rig:>6} {hosts * cameras:>5} {'receipt' if on_receipt else 'scheduled':>9} "
                  f"{percentile(s, .5):9.3f} {percentile(s, .99):7.3f} {max(s):7.3f} "
                  f"{statistics.median(r['gathered']):>12.1f}/{max(r['gathered']):<8.1f} "
                  f"{statistics.median(r['walls']):8.2f} {r['cpu_ms']:19.1f} "
                  f"{r['rss_mib'][0]:>14.1f}/{r['rss_mib'][1]:<7.1f} {r['rtt']:7.2f}", flush=True)


if __name__ == "__main__":
    main()
