"""`tessarin serve` through what a booth's long night brings: stops with work queued, many folders,
descriptors running out, idle peers, names the file system refuses.

One ctest test (serve.Night); under the windows preset the same file runs against tessarin.exe under Wine.
"""
import concurrent.futures
import http.client
import os
import resource
import shutil
import socket
import time
import unittest
import urllib.parse

from serve_support import ON_WINE, START_TIMEOUT, Raw, Server, is_jpeg, native
from test_serve import scratch, wait_until


def get(s, query, timeout=START_TIMEOUT):
    """(status, text) of a GET of "/?query" on a connection of its own."""
    conn = http.client.HTTPConnection(s.host.strip("[]"), s.port, timeout=timeout)
    try:
        conn.request("GET", "/?" + query)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        conn.close()


def capture_to(where):
    return "slc=capture&param1=%s&param2=" % urllib.parse.quote(where)


def choose_folder(folder):
    return "slc=set&param1=session.folder&param2=" + urllib.parse.quote(folder)


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def cpu_seconds(pid):
    """User and system time of a process so far, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class NightTest(unittest.TestCase):
    def test_a_stop_ends_within_5_s_whatever_is_queued(self):
        # downloads never come: one capture waits for its picture, eight wait behind it
        with Server("--compat", "digicamcontrol", scenario="no_download.json") as s:
            targets = [native(os.path.join(s.tmp, "guest %d.jpg" % i)) for i in range(9)]
            with concurrent.futures.ThreadPoolExecutor(9) as pool:
                running = pool.submit(get, s, capture_to(targets[0]))
                wait_until(lambda: s.call("GET", "/api/status")[1]["captured"] == 1, "the first capture's shot")
                queued = [pool.submit(get, s, capture_to(t)) for t in targets[1:]]
                time.sleep(0.5)  # for the eight to reach the queue; an early one is answered all the same
                start = time.monotonic()
                s.terminate()
                rc = s.proc.wait(timeout=START_TIMEOUT)
                took = time.monotonic() - start
                answers = [f.result() for f in queued]
                first = running.result()
            self.assertEqual(rc, 0)
            # bounded well above the 5 s a stop takes, so that only a stop that waits on the queue fails
            self.assertLess(took, 15, "the stop took %.1f s" % took)
            for status, text in answers:
                self.assertEqual((status, text), (503, "error: the server is stopping"))
            self.assertEqual(first[0], 503, first)
            self.assertIn("stopping", first[1])
            self.assertEqual(s.sdk_calls()[-1], "Release")  # the camera was let go as at every stop

    @unittest.skipIf(ON_WINE, "counts the server's descriptors in /proc")
    def test_many_session_folders_hold_a_bounded_number_of_descriptors(self):
        with Server("--compat", "digicamcontrol") as s:
            first = os.path.join(s.tmp, "guest 0")
            self.assertEqual(get(s, choose_folder(first)), (200, "OK"))
            self.assertEqual(get(s, "slc=capture&param1=guest0.jpg&param2="), (200, "OK"))
            before = open_descriptors(s.proc.pid)
            for i in range(1, 61):
                self.assertEqual(get(s, choose_folder(os.path.join(s.tmp, "guest %d" % i))), (200, "OK"))
            # one kept per folder would add 60; the handles of the folders used last are bounded at 16
            self.assertLess(open_descriptors(s.proc.pid), before + 20)
            # a folder whose handle was let go still serves its picture, from that very folder
            status, _, data = s.request("GET", "/image/guest0.jpg")
            self.assertEqual(status, 200)
            self.assertTrue(is_jpeg(data))
            os.rename(first, first + " moved")
            os.makedirs(first)
            with open(os.path.join(first, "guest0.jpg"), "wb") as f:
                f.write(b"\xff\xd8 not the picture \xff\xd9")
            for i in range(1, 20):  # the old folder's handle is let go again
                self.assertEqual(get(s, choose_folder(os.path.join(s.tmp, "guest %d" % i))), (200, "OK"))
            self.assertEqual(s.request("GET", "/image/guest0.jpg")[0], 404)

    @unittest.skipIf(ON_WINE, "lowers the server's descriptor limit through /proc")
    def test_when_descriptors_run_out_the_server_backs_off_and_serves_again(self):
        with Server() as s:
            self.assertEqual(s.call("GET", "/api/status")[0], 200)
            now = open_descriptors(s.proc.pid)
            soft, hard = resource.prlimit(s.proc.pid, resource.RLIMIT_NOFILE)
            resource.prlimit(s.proc.pid, resource.RLIMIT_NOFILE, (now + 4, hard))
            held = []
            try:
                # the limit is reached: further peers wait in the listen queue
                held = [socket.create_connection((s.host, s.port), timeout=START_TIMEOUT) for _ in range(12)]
                time.sleep(0.3)
                spent = cpu_seconds(s.proc.pid)
                time.sleep(1.0)
                spent = cpu_seconds(s.proc.pid) - spent
                self.assertLess(spent, 0.3, "the server spent %.2f s of CPU in 1 s with no descriptor left" % spent)
            finally:
                for sock in held:
                    sock.close()
                resource.prlimit(s.proc.pid, resource.RLIMIT_NOFILE, (soft, hard))
            start = time.monotonic()
            conn = s.connection()
            conn.timeout = 10
            self.assertEqual(s.call("GET", "/api/status", conn=conn)[0], 200)
            conn.close()
            self.assertLess(time.monotonic() - start, 10, "a new client waited on once descriptors returned")

    def test_a_new_peer_is_served_while_others_hold_idle_connections(self):
        with Server() as s:
            # 64 from each of two addresses: the cap of 128 in all, none of them ever sending a byte
            held = [Raw(s, source="127.0.0.%d" % (2 + i % 2)) for i in range(128)]
            try:
                time.sleep(0.3)
                for attempt in range(5):
                    with self.subTest(attempt=attempt):
                        conn = s.connection()
                        conn.timeout = 10
                        self.assertEqual(s.call("GET", "/api/status", conn=conn)[0], 200)
                        conn.close()
                # the idle ones made room; a peer at its own cap of 64 is still turned away
                extra = Raw(s, source="127.0.0.4")
                more = [Raw(s, source="127.0.0.4") for _ in range(64)]
                more[-1].sock.settimeout(START_TIMEOUT)
                self.assertEqual(more[-1].statuses(more[-1].read_all()), [503])
                held.extend(more + [extra])
            finally:
                for raw in held:
                    raw.close()

    @unittest.skipIf(ON_WINE, "swaps the folder from outside Wine, where Windows' share modes do not hold")
    def test_a_target_folder_swapped_during_the_shot_is_not_written_through(self):
        # downloads take 5 s: the folder is swapped for a link while the picture is on the way
        elsewhere = scratch(self, "tessarin-elsewhere-")
        with Server("--compat", "digicamcontrol", scenario="late_download.json") as s:
            folder = os.path.join(s.tmp, "prints")
            os.makedirs(folder)
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                answer = pool.submit(get, s, capture_to(native(os.path.join(folder, "guest.jpg"))))
                wait_until(lambda: s.call("GET", "/api/status")[1]["captured"] == 1, "the shot")
                os.rename(folder, folder + " checked")
                os.symlink(elsewhere, folder)
                status, text = answer.result()
            self.assertEqual(os.listdir(elsewhere), [])
            self.assertEqual((status, text), (200, "OK"))
            with open(os.path.join(folder + " checked", "guest.jpg"), "rb") as f:
                self.assertTrue(is_jpeg(f.read()))

    @unittest.skipIf(ON_WINE, "a folder's time stamps as Linux keeps them")
    def test_the_write_check_leaves_no_name_in_the_clients_folder(self):
        # the camera refuses the shot: only the check touched the folder
        with Server("--compat", "digicamcontrol", scenario="refused_shot.json") as s:
            folder = os.path.join(s.tmp, "hot folder")
            os.makedirs(folder)
            before = os.stat(folder).st_mtime_ns
            time.sleep(0.05)
            status, _ = get(s, capture_to(os.path.join(folder, "guest.jpg")))
            self.assertEqual(status, 502)
            self.assertEqual(os.stat(folder).st_mtime_ns, before, "a file was made and removed in the folder")
            self.assertEqual(os.listdir(folder), [])

    def test_folder_and_target_names_checked_before_anything_is_made(self):
        with Server("--compat", "digicamcontrol") as s:
            refused = [
                ("relative", "relative" + os.sep + "x"),
                ("encoded surrogate", os.path.join(s.tmp, "a\udcED\udcA0\udc80")),
                ("overlong form", os.path.join(s.tmp, "a\udcE0\udc80\udc80")),
            ]
            if ON_WINE:
                refused += [("drive-relative", "C:relative"), ("trailing space", native(s.tmp) + "\\sp "),
                            ("trailing dots", native(s.tmp) + "\\dots.."), ("device", native(s.tmp) + "\\nul\\x")]
            before = s.sdk_calls()
            entries = sorted(os.listdir(s.tmp))
            for name, folder in refused:
                with self.subTest(name):
                    raw = folder.encode("utf-8", "surrogateescape")
                    status, text = get(s, "slc=set&param1=session.folder&param2=" + urllib.parse.quote(raw))
                    self.assertEqual(status, 400, text)
                    self.assertTrue(text.startswith("error: ") and "\n" not in text, text)
            self.assertEqual(sorted(os.listdir(s.tmp)), entries, "a refused folder was made")
            self.assertEqual(s.sdk_calls(), before)
            # the other side: a plain full path with a name of many scripts is taken
            self.assertEqual(get(s, choose_folder(native(os.path.join(s.tmp, "Gäste 😀 sp.a")))), (200, "OK"))

    def last(self, s):
        return get(s, "slc=get&param1=lastcaptured&param2=")[1]

    def wait_named(self, s, what):
        wait_until(lambda: self.last(s) not in ("-", "?"), what)
        return self.last(s)

    def test_a_failed_transfer_ends_its_own_capture_only(self):
        with Server("--compat", "digicamcontrol") as s:
            gone = os.path.join(s.tmp, "gone")
            self.assertEqual(get(s, choose_folder(native(gone))), (200, "OK"))
            shutil.rmtree(gone)  # the camera cannot write its file: the transfer fails
            start = time.monotonic()
            status, text = get(s, capture_to(native(os.path.join(s.tmp, "guest 1.jpg"))))
            took = time.monotonic() - start
            self.assertEqual(status, 502, text)
            self.assertIn("could not transfer", text)
            # below the 20 s a capture waits for its picture: answered on the transfer error, not on the wait
            self.assertLess(took, 15, "the capture waited %.1f s for a transfer that had failed" % took)
            # without a target: lastcaptured stops saying "-" once the transfer failed, and names nothing
            self.assertEqual(get(s, "CMD=Capture"), (200, "OK"))
            wait_until(lambda: self.last(s) != "-", "lastcaptured after a failed transfer", timeout=5)
            self.assertEqual(self.last(s), "?")
            self.assertEqual(s.request("GET", "/preview.jpg")[0], 404)
            # the next shots work, each with its own file
            good = os.path.join(s.tmp, "good")
            self.assertEqual(get(s, choose_folder(native(good))), (200, "OK"))
            target = os.path.join(s.tmp, "guest 2.jpg")
            self.assertEqual(get(s, capture_to(native(target))), (200, "OK"))
            with open(target, "rb") as f:
                self.assertTrue(is_jpeg(f.read()))
            self.assertEqual(self.last(s), "guest 2.jpg")
            self.assertEqual(get(s, "CMD=Capture"), (200, "OK"))
            name = self.wait_named(s, "the next capture's file")
            self.assertTrue(os.path.isfile(os.path.join(good, name)), name)
            status, answer = s.post("shoot", {"mf": True})
            self.assertEqual(status, 200, answer)
            self.assertEqual(len(answer["files"]), 1, answer)
            self.assertTrue(os.path.isfile(os.path.join(good, answer["files"][0])))

    def test_after_a_shot_without_its_picture_no_earlier_picture_is_presented(self):
        # downloads take 5 s: the shot gives up after 0.3 s
        with Server("--compat", "digicamcontrol", scenario="late_download.json") as s:
            self.assertEqual(get(s, "CMD=Capture"), (200, "OK"))
            first = self.wait_named(s, "the first capture's file")
            self.assertEqual(s.request("GET", "/preview.jpg")[0], 200)
            status, answer = s.post("shoot", {"mf": True, "timeout": 0.3})
            self.assertEqual(status, 504, answer)
            self.assertEqual(self.last(s), "?", "the earlier guest's picture presented as the new one")
            self.assertEqual(s.request("GET", "/preview.jpg")[0], 404)
            # its file, late, is that shot's own: listed, and named for it, as nothing came after
            wait_until(lambda: self.last(s) not in ("?", "-"), "the late file")
            self.assertNotEqual(self.last(s), first)
            self.assertIn(self.last(s), s.call("GET", "/api/files")[1]["files"])

    def test_a_capture_waiting_for_its_file_names_it_as_soon_as_it_is_on_disk(self):
        with Server("--compat", "digicamcontrol") as s:
            stream = s.events()
            stream.wait_for("snapshot")
            start = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                answer = pool.submit(get, s, "CMD=Capture")
                name = self.wait_named(s, "the capture's file")
                named = time.monotonic() - start
                self.assertFalse(answer.done(), "the shutter call had ended: nothing shows it came sooner")
                self.assertEqual(answer.result(), (200, "OK"))
            self.assertEqual(stream.wait_for("file"), {"name": name})
            print("named after %.0f ms, the shutter call still running" % (named * 1000))

    def test_targets_named_like_the_cameras_files(self):
        with Server("--compat", "digicamcontrol") as s:
            # the camera's next file has the very name asked for: it is already where it should be
            self.assertEqual(get(s, capture_to("TSIM0001.JPG")), (200, "OK"))
            self.assertEqual(os.listdir(s.save_dir), ["TSIM0001.JPG"])
            self.assertEqual(self.last(s), "TSIM0001.JPG")
            # a target named like a later camera file, taken away by the client: the camera's file of that
            # name is still the session's when it comes
            self.assertEqual(get(s, capture_to("TSIM0003.JPG")), (200, "OK"))
            os.remove(os.path.join(s.save_dir, "TSIM0003.JPG"))
            self.assertEqual(get(s, "CMD=Capture"), (200, "OK"))
            self.assertEqual(self.wait_named(s, "the third capture's file"), "TSIM0003.JPG")
            self.assertEqual(s.call("GET", "/api/files")[1]["files"][0], "TSIM0003.JPG")
            self.assertEqual(s.request("GET", "/image/TSIM0003.JPG")[0], 200)

    def test_boundaries_from_both_sides(self):
        with Server("--compat", "digicamcontrol") as s:
            for host, status in [("127.0.0.1", 200), ("127.255.255.254:1", 200), ("localhost", 200), ("[::1]:80", 200),
                                 ("LOCALHOST", 200), ("126.255.255.255", 403), ("128.0.0.1", 403), ("[::2]", 403),
                                 ("localhost.example", 403), ("0.0.0.0", 403)]:
                with self.subTest(host=host):
                    self.assertEqual(s.request("GET", "/api/status", headers={"Host": host})[0], status)
            for length, status in [(8192, 404), (8193, 414)]:
                with self.subTest(target=length):
                    path = "/x" + "a" * (length - 2)
                    self.assertEqual(s.request("GET", path)[0], status)
            for value, shown in [("camer%61", "camera"), ("camer%6", "camer%6"), ("camer%", "camer%"),
                                 ("%63amera", "camera")]:
                with self.subTest(value=value):
                    self.assertEqual(get(s, "slc=get&param1=" + value),
                                     (400, "error: not supported: slc=get param1=" + shown))
            for timeout, status in [(300, 200), (300.001, 400), (0, 400), (-1, 400)]:
                with self.subTest(timeout=timeout):
                    self.assertEqual(s.post("shoot", {"mf": True, "timeout": timeout})[0], status)

    @unittest.skipUnless(ON_WINE, "names only Windows' file system refuses")
    def test_windows_names_the_file_system_refuses_are_400_before_the_shot(self):
        with Server("--compat", "digicamcontrol") as s:
            folder = native(s.tmp)
            before = s.sdk_calls()
            for where in ["CON", "NUL", folder + "\\nul.jpg", "COM1.jpg", "CONIN$", "conout$", "lpt9", "nul .jpg",
                          "a?b.jpg", "a*b.jpg", "a|b.jpg", "a<b.jpg", "a>b.jpg", 'a"b.jpg', "dot.", "space "]:
                with self.subTest(where=where):
                    status, text = get(s, capture_to(where))
                    self.assertEqual(status, 400, text)
                    self.assertTrue(text.startswith("error: "), text)
            self.assertEqual(s.sdk_calls(), before)
            self.assertEqual(os.listdir(s.save_dir), [])
            # names that only look like devices are pictures like any other
            for where in ["CONSOLE.jpg", "com10.jpg", "nul_a.jpg"]:
                with self.subTest(where=where):
                    self.assertEqual(get(s, capture_to(where)), (200, "OK"))
            self.assertEqual(sorted(os.listdir(s.save_dir)), ["CONSOLE.jpg", "com10.jpg", "nul_a.jpg"])


if __name__ == "__main__":
    unittest.main()
