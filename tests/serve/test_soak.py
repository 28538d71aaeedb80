"""Soak: hundreds of manual-focus shots through the API with an event stream
attached, each picture fetched once. Nothing may be lost, and the server's open descriptors, threads and
resident memory must not grow between the first hundred shots and the last.

Prints one line of figures (shots, time, descriptors/threads/memory).
"""
import os
import time
import unittest

from serve_support import Server

SHOTS = int(os.environ.get("TESSARIN_SOAK_SHOTS", "300"))
WARM_UP = 100  # measured after these, and again at the end
# The session's list of files and the simulator's call log grow by design,
# together about 1.5 KiB a shot (400 KiB over 200); more than this is a leak.
RSS_SLACK_KIB = 1024
TIME_BOUND = 480  # hang guard, far above a normal run


def figures(pid):
    """(open descriptors, threads, resident KiB) of a process."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return fds, int(fields["Threads"]), int(fields["VmRSS"].split()[0])


def settled_figures(pid):
    """Figures once the descriptor count holds still (connections closing finish)."""
    last = figures(pid)
    for _ in range(20):
        time.sleep(0.1)
        now = figures(pid)
        if now[:2] == last[:2]:
            return now
        last = now
    return last


class SoakTest(unittest.TestCase):
    def test_hundreds_of_shots_lose_nothing_and_grow_nothing(self):
        with Server() as s:
            stream = s.events()
            stream.wait_for("snapshot")
            conn = s.connection()
            start = time.monotonic()
            names = []
            first = None
            for shot in range(1, SHOTS + 1):
                self.assertLess(time.monotonic() - start, TIME_BOUND, "the soak is stuck at shot %d" % shot)
                status, answer = s.post("shoot", {"mf": True}, conn=conn)
                self.assertEqual(status, 200, answer)
                self.assertEqual(len(answer["files"]), 1, answer)
                names.extend(answer["files"])
                status, _, data = s.request("GET", "/pictures/" + answer["files"][0], conn=conn)
                self.assertEqual((status, data[:2]), (200, b"\xff\xd8"))
                if shot == WARM_UP:
                    conn.close()
                    first = settled_figures(s.proc.pid)
                    conn = s.connection()
            conn.close()
            elapsed = time.monotonic() - start
            last = settled_figures(s.proc.pid)

            self.assertEqual(len(set(names)), SHOTS)
            status = s.call("GET", "/api/status")[1]
            listed = s.call("GET", "/api/files")[1]["files"]
            self.assertEqual(sorted(listed), sorted(names))
            self.assertEqual(len(listed), len(set(listed)))
            self.assertEqual((status["captured"], status["downloaded"]), (SHOTS, SHOTS))
            streamed = []
            while len(streamed) < SHOTS:
                streamed.append(stream.wait_for("file")["name"])
            self.assertEqual(streamed, names)
            self.assertEqual(sorted(os.listdir(s.save_dir)), sorted(names))

            print("soak: %d shots in %.1f s; descriptors %d -> %d, threads %d -> %d, resident %d -> %d KiB "
                  "(after shot %d and after shot %d)"
                  % (SHOTS, elapsed, first[0], last[0], first[1], last[1], first[2], last[2], WARM_UP, SHOTS))
            self.assertLessEqual(last[0], first[0], "open descriptors grew")
            self.assertLessEqual(last[1], first[1], "threads grew")
            self.assertLessEqual(last[2] - first[2], RSS_SLACK_KIB, "resident memory grew")
            self.assertEqual(s.stop(), 0)


if __name__ == "__main__":
    unittest.main()
