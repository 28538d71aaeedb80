"""`tessarin serve` over HTTP, on the shipped library and the simulated camera.

Each class is one ctest test (see CMakeLists.txt).
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from serve_support import CLI, HERE, ON_WINE, START_TIMEOUT, Raw, Server, command, is_jpeg, native, resident_kib, tool_env


def scratch(test, prefix):
    """A folder of the test's own, removed when the test ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path


def wait_until(condition, what, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %d s for %s" % (timeout, what))
        time.sleep(0.05)


def listening_addresses(port):
    """The local addresses with a listening TCP socket on that port (from /proc/net)."""
    found = set()
    for name, size in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 16)):
        try:
            with open(name) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            local, state = row.split()[1], row.split()[3]
            address, hexport = local.split(":")
            if state != "0A" or int(hexport, 16) != port:
                continue
            raw = bytes.fromhex(address)
            raw = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
            found.add(socket.inet_ntop(socket.AF_INET if size == 4 else socket.AF_INET6, raw))
    return found


def run_in_own_network(test, name):
    """Runs one test of this file again in a network namespace of its own (loopback only)."""
    unshare = shutil.which("unshare")
    if ON_WINE:
        test.skipTest("Wine's server lives outside the namespace")
    if unshare is None:
        test.skipTest("unshare (util-linux) is needed to listen beyond loopback safely")
    flags = ["-n"] if os.geteuid() == 0 else ["-rn"]
    probe = subprocess.run([unshare, *flags, "true"], capture_output=True, timeout=START_TIMEOUT)
    if probe.returncode != 0:
        test.skipTest("no network namespace of our own here: " + probe.stderr.decode(errors="replace").strip())
    env = dict(os.environ, TESSARIN_SERVE_OWN_NETWORK="1")
    script = "ip link set lo up 2>/dev/null; exec \"$0\" \"$@\""
    r = subprocess.run([unshare, *flags, "sh", "-c", script, sys.executable, os.path.abspath(__file__), name],
                       capture_output=True, text=True, env=env, timeout=300)
    test.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class ApiTest(unittest.TestCase):
    def test_shoot_lands_a_picture_that_the_stream_status_and_gallery_show(self):
        with Server() as s:
            stream = s.events()
            snapshot = stream.wait_for("snapshot")
            self.assertEqual(snapshot["status"]["connected"], True)
            self.assertEqual(snapshot["status"]["model"], "Booth Cam")
            self.assertEqual(snapshot["files"], [])
            self.assertEqual(snapshot["settings"], {"aperture": 560, "shutter": 0x000100FA, "iso": 100, "focus": "af"})

            status, answer = s.post("shoot")
            self.assertEqual(status, 200, answer)
            self.assertEqual(answer, {"ok": True, "save_dir": native(s.save_dir), "files": ["TSIM0001.JPG"]})
            self.assertEqual(stream.wait_for("file"), {"name": "TSIM0001.JPG"})
            stream.wait_for("status", lambda d: d["downloaded"] == 1 and d["captured"] == 1)
            self.assertIn(("trace", {"line": "SONY DOWNLOAD COMPLETE: " + native(os.path.join(s.save_dir, "TSIM0001.JPG"))}),
                          stream.seen)

            status, answer = s.post("shoot", {"mf": True, "timeout": 5})
            self.assertEqual(answer["files"], ["TSIM0002.JPG"])
            self.assertEqual(s.call("GET", "/api/files")[1]["files"], ["TSIM0002.JPG", "TSIM0001.JPG"])
            self.assertEqual(s.call("GET", "/api/status")[1],
                             {"ok": True, "connected": True, "captured": 2, "downloaded": 2, "model": "Booth Cam",
                              "save_dir": native(s.save_dir), "link_lost": 0})

            status, headers, data = s.request("GET", "/pictures/TSIM0002.JPG")
            self.assertEqual((status, headers["content-type"]), (200, "image/jpeg"))
            self.assertTrue(is_jpeg(data))
            with open(os.path.join(s.save_dir, "TSIM0002.JPG"), "rb") as f:
                self.assertEqual(data, f.read())
            stream.close()
            self.assertEqual(s.stop(), 0)
            self.assertEqual(s.sdk_calls()[-1], "Release")

    def test_settings_focus_and_readings(self):
        with Server() as s:
            stream = s.events()
            stream.wait_for("snapshot")
            self.assertEqual(s.post("set", {"iso": 1600}),
                             (200, {"ok": True, "iso": {"requested": 1600, "confirmed": True, "reported": 1600}}))
            stream.wait_for("settings", lambda d: d["iso"] == 1600)
            self.assertEqual(s.post("set", {"focus": "mf"}),
                             (200, {"ok": True, "focus": {"requested": "mf", "confirmed": True, "reported": "mf"}}))
            self.assertEqual(s.call("GET", "/api/get"),
                             (200, {"ok": True, "aperture": 560, "shutter": 0x000100FA, "iso": 1600, "focus": "mf"}))
            self.assertEqual(s.post("focus"), (200, {"ok": True, "focus_pulse": True}))

    def test_the_page_and_its_files_come_from_the_binary(self):
        with Server() as s:
            for path, kind in (("/", "text/html"), ("/app.js", "text/javascript"), ("/app.css", "text/css")):
                with self.subTest(path=path):
                    status, headers, data = s.request("GET", path)
                    self.assertEqual(status, 200)
                    self.assertTrue(headers["content-type"].startswith(kind), headers)
                    self.assertIn("default-src 'none'", headers["content-security-policy"])
                    self.assertEqual(headers["x-content-type-options"], "nosniff")
            self.assertIn(b'src="/app.js"', s.request("GET", "/")[2])
            self.assertNotIn(b"http", s.request("GET", "/app.js")[2].replace(b"https", b""))

    def test_requests_wait_their_turn_for_the_camera(self):
        import concurrent.futures
        with Server() as s:
            with concurrent.futures.ThreadPoolExecutor(6) as pool:
                answers = list(pool.map(lambda _: s.post("shoot", {"mf": True}), range(6)))
            self.assertTrue(all(status == 200 for status, _ in answers), answers)
            files = sorted(f for _, a in answers for f in a["files"])
            self.assertEqual(files, ["TSIM%04d.JPG" % i for i in range(1, 7)])
            calls = s.sdk_calls()
            # one shot after another: press, lift, press, lift...
            presses = [op for op in calls if op == "SendCommand"]
            self.assertEqual(len(presses), 12)


    def test_a_shot_waits_as_long_as_asked_for_its_download(self):
        # downloads take 1 s here
        with Server(scenario="slow_download.json") as s:
            status, answer = s.post("shoot", {"mf": True, "timeout": 5})
            self.assertEqual((status, answer.get("files")), (200, ["TSIM0001.JPG"]), answer)
            status, answer = s.post("shoot", {"mf": True})  # 15 s unless told
            self.assertEqual((status, answer.get("files")), (200, ["TSIM0002.JPG"]), answer)
            start = time.monotonic()
            status, answer = s.post("shoot", {"mf": True, "timeout": 0.3})
            self.assertEqual((status, answer["kind"]), (504, "timeout"), answer)
            self.assertGreaterEqual(time.monotonic() - start, 0.3, "gave up before the time asked for")
            # the next shot waits for its own picture, not for the late one of the shot before
            status, answer = s.post("shoot", {"mf": True, "timeout": 10})
            self.assertEqual((status, answer.get("files")), (200, ["TSIM0004.JPG"]), answer)

    def test_head_of_the_event_stream_is_its_headers_alone(self):
        with Server() as s:
            raw = Raw(s)
            raw.send(b"HEAD /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % s.port)
            data = raw.read_all()  # fails if the stream's body follows and never ends
            raw.close()
            head, _, body = data.partition(b"\r\n\r\n")
            self.assertEqual(raw.statuses(head), [200], data[:300])
            self.assertIn(b"text/event-stream", head)
            self.assertEqual(body, b"")

    def test_event_streams_are_capped_and_end_when_the_server_stops(self):
        with Server() as s:
            streams = [s.events() for _ in range(8)]
            for stream in streams:
                self.assertEqual(stream.status, 200)
                stream.wait_for("snapshot")
            status, answer = s.call("GET", "/api/events")
            self.assertEqual(status, 503, answer)
            self.assertEqual(answer, {"ok": False, "error": "too many event streams (at most 8)", "kind": "refused"})
            # a viewer that leaves makes room for another
            streams[0].close()
            s.streams.remove(streams[0])
            wait_until(lambda: s.events().status == 200, "a ninth stream admitted once one closed")
            s.post("shoot", {"mf": True})
            for stream in streams[1:]:
                stream.wait_for("file")
            s.terminate()
            for stream in streams[1:]:
                stream.wait_end()
            self.assertEqual(s.proc.wait(timeout=START_TIMEOUT), 0)


class ScenarioTest(unittest.TestCase):
    def test_lost_link_is_reported_and_its_return_seen(self):
        with Server(scenario="lost_link.json") as s:
            stream = s.events()
            stream.wait_for("status", lambda d: not d["connected"])
            before = s.sdk_calls()
            status, answer = s.post("shoot", {"mf": True})
            self.assertEqual((status, answer["ok"], answer["kind"]), (409, False, "not_connected"), answer)
            self.assertEqual(s.sdk_calls(), before)  # refused before the camera was asked
            back = stream.wait_for("status", lambda d: d["connected"])
            # the folder is given again: it may not have survived on the camera's side
            wait_until(lambda: s.sdk_calls().count("SetSaveInfo") > before.count("SetSaveInfo"),
                       "the save folder set again after the return")
            self.assertGreaterEqual(back["link_lost"], 1)
            status, answer = s.post("shoot", {"mf": True})
            self.assertEqual(status, 200, answer)
            self.assertEqual(answer["files"], ["TSIM0001.JPG"])
            lines = [d["line"] for e, d in stream.seen if e == "trace"]
            self.assertIn("SONY: camera disconnected", lines)
            self.assertIn("SONY: camera connected", lines)

    def test_a_shot_the_camera_refuses(self):
        with Server(scenario="refused_shot.json") as s:
            status, answer = s.post("shoot", {"mf": True})
            self.assertEqual((status, answer["ok"], answer["kind"]), (502, False, "refused"), answer)
            # the SDK's code is the shutter call's, not that of the status read after it
            self.assertEqual(answer["error"], "the camera refused the shot (SDK code 0x00008402)")
            self.assertEqual(s.post("shoot", {"mf": True})[0], 200)

    def test_a_reading_the_camera_refuses_names_its_code(self):
        # Reads 1-4 are the settings read when the camera attaches; the 5th is the aperture of /api/get,
        # and the reads after it succeed.
        scenario = dict(cameras=[{"model": "Booth Cam"}], timing=dict(connect_ms=10, property_ms=10),
                        faults=[dict(op="GetSelectDeviceProperties", kind="Code", nth=5, code=0x8402)])
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "refused_read.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            with Server(scenario=path) as s:
                status, answer = s.call("GET", "/api/get")
                self.assertEqual((status, answer["kind"], answer["aperture"]), (502, "refused", None), answer)
                self.assertEqual(answer["error"], "the camera did not answer for aperture (SDK code 0x00008402)")

    def test_a_write_the_camera_never_confirms(self):
        with Server(scenario="unconfirmed.json") as s:
            status, answer = s.post("set", {"iso": 400})
            self.assertEqual(status, 504)
            self.assertEqual(answer, {"ok": False, "error": "the camera did not confirm iso 400 within 2.0 s (it reports 100)",
                                      "kind": "timeout",
                                      "iso": {"requested": 400, "confirmed": False, "reported": 100}})

    def test_a_download_that_never_comes(self):
        with Server("--compat", "digicamcontrol", scenario="no_download.json") as s:
            status, answer = s.post("shoot", {"mf": True, "timeout": 0.3})
            self.assertEqual(status, 504)
            self.assertEqual(answer["kind"], "timeout")
            self.assertTrue(answer["error"].startswith("no download arrived within"), answer)
            self.assertEqual((answer["files"], s.call("GET", "/api/files")[1]["files"]), ([], []))
            status_answer = s.call("GET", "/api/status")[1]
            self.assertEqual((status_answer["captured"], status_answer["downloaded"]), (1, 0))
            # digiCamControl's view: the capture is accepted, its file never named
            self.assertEqual(s.request("GET", "/?slc=capture&param1=&param2=")[2], b"OK")
            self.assertEqual(s.request("GET", "/?slc=get&param1=lastcaptured&param2=")[2], b"-")


    def test_a_shot_after_one_that_timed_out_waits_for_its_own_picture(self):
        # downloads take 5 s: the first shot's comes while the second waits
        with Server(scenario="late_download.json") as s:
            status, answer = s.post("shoot", {"mf": True, "timeout": 0.3})
            self.assertEqual((status, answer["kind"]), (504, "timeout"), answer)
            time.sleep(1.5)  # the two downloads come well apart
            status, answer = s.post("shoot", {"mf": True, "timeout": 30})
            self.assertEqual((status, answer.get("files")), (200, ["TSIM0002.JPG"]), answer)

    def test_a_link_lost_while_a_shot_waits_for_its_download(self):
        # the link drops every 4 s; a download never comes
        with Server(scenario="lost_mid_shot.json") as s:
            stream = s.events()
            for _ in range(4):
                stream.wait_for("status", lambda d: d["connected"])
                started = time.monotonic()
                status, answer = s.post("shoot", {"mf": True, "timeout": 60})
                if "lost with it" in answer.get("error", ""):
                    break  # else the link was gone before the press: try again once it is back
            self.assertEqual((status, answer["kind"], answer["files"]), (409, "not_connected", []), answer)
            self.assertLess(time.monotonic() - started, 30, "the shot waited on past the lost link")

    def test_a_download_after_its_shot_was_written_off_is_no_later_shots(self):
        # downloads take 4 s; the link drops for half a second every 10 s
        with Server(scenario="late_after_lost_link.json") as s:
            stream = s.events()
            for _ in range(6):
                stream.wait_for("status", lambda d: d["connected"])
                status, answer = s.post("shoot", {"mf": True, "timeout": 60})
                if "lost with it" in answer.get("error", ""):
                    break  # else it came back in time, or the link was gone before the press
            self.assertIn("lost with it", answer.get("error", ""), "no shot was written off by a lost link")
            downloaded = s.call("GET", "/api/status")[1]["downloaded"]
            stream.wait_for("status", lambda d: d["connected"] and d["downloaded"] > downloaded)  # the late file
            before = s.call("GET", "/api/files")[1]["files"]
            status, answer = s.post("shoot", {"mf": True, "timeout": 60})
            self.assertEqual((status, len(answer.get("files", []))), (200, 1), answer)
            self.assertNotIn(answer["files"][0], before, "the shot was given the late file of the one before")

    def test_beyond_eight_waiting_requests_are_told_busy(self):
        import concurrent.futures
        with Server(scenario="no_download.json") as s:
            stream = s.events()
            with concurrent.futures.ThreadPoolExecutor(11) as pool:
                long_shot = pool.submit(s.post, "shoot", {"mf": True, "timeout": 5})
                stream.wait_for("status", lambda d: d["captured"] == 1)  # the worker is in that shot's wait
                quick = list(pool.map(lambda _: s.post("shoot", {"mf": True, "timeout": 0.1}), range(10)))
                self.assertEqual(long_shot.result()[0], 504)
            codes = sorted(status for status, _ in quick)
            self.assertEqual(codes, [503, 503] + [504] * 8)
            busy = [a for status, a in quick if status == 503]
            self.assertEqual(busy[0], {"ok": False, "error": "busy: 8 requests are already waiting for the camera",
                                       "kind": "refused"})


class BadInputTest(unittest.TestCase):
    def test_bad_input_is_400_and_leaves_the_camera_alone(self):
        cases = [
            ("POST", "/api/launch", {}, 400, 'unknown action "launch"'),
            ("POST", "/api/set", {"iso": 0}, 400, "ISO must be"),
            ("POST", "/api/set", {"iso": 16777215}, 400, "ISO must be"),
            ("POST", "/api/set", {"iso": -5}, 400, "ISO must be"),
            ("POST", "/api/set", {"iso": "800"}, 400, "ISO must be"),
            ("POST", "/api/set", {"iso": 1.5}, 400, "ISO must be"),
            ("POST", "/api/set", {"focus": "x"}, 400, "focus mode must be af or mf"),
            ("POST", "/api/set", {}, 400, "one of iso or focus"),
            ("POST", "/api/set", {"iso": 100, "focus": "af"}, 400, "one of iso or focus"),
            ("POST", "/api/set", {"zoom": 2}, 400, 'unknown field "zoom"'),
            ("POST", "/api/shoot", {"mf": "yes"}, 400, "mf must be"),
            ("POST", "/api/shoot", {"timeout": 0}, 400, "timeout must be"),
            ("POST", "/api/shoot", {"timeout": 300.5}, 400, "timeout must be"),
            ("POST", "/api/shoot", {"timeout": "5"}, 400, "timeout must be"),
            ("POST", "/api/shoot", {"count": 2}, 400, 'unknown field "count"'),
            ("POST", "/api/focus", {"x": 1}, 400, "it takes none"),
            ("POST", "/api/shoot", "{", 400, "one JSON object"),
            ("POST", "/api/shoot", [], 400, "one JSON object"),
            ("POST", "/api/shoot", "", 400, "one JSON object"),
            ("GET", "/api/shoot", None, 405, "actions are POST"),
            ("GET", "/api/nothing", None, 404, "nothing at /api/nothing"),
        ]
        with Server() as s:
            before = s.sdk_calls()
            for method, path, body, code, words in cases:
                with self.subTest(path=path, body=body):
                    headers = {"Content-Type": "application/json"} if isinstance(body, str) else None
                    status, answer = s.call(method, path, body, headers)
                    self.assertEqual(status, code, answer)
                    self.assertEqual((answer["ok"], answer["kind"]), (False, "usage"))
                    self.assertIn(words, answer["error"])
                    self.assertNotIn("\n", answer["error"])
            status, answer = s.call("POST", "/api/shoot", "{}", {"Content-Type": "text/plain"})
            self.assertEqual((status, answer["kind"]), (415, "usage"))
            self.assertEqual(s.sdk_calls(), before)


class SecurityTest(unittest.TestCase):
    TOKEN = "s3cret-Token-for-tests-0123456789"

    def token_server(self):
        path = os.path.join(scratch(self, "tessarin-token-"), "token")
        with open(path, "w") as f:
            f.write(self.TOKEN + "\n")
        return Server("--token-file", path)

    def test_token_is_needed_on_every_request(self):
        with self.token_server() as s:
            before = s.sdk_calls()
            good = {"Authorization": "Bearer " + self.TOKEN}
            cookie = "tessarin_token_%d=" % s.port
            t = self.TOKEN
            refused = [
                ("no token", {}),
                ("wrong bearer", {"Authorization": "Bearer " + self.TOKEN[:-1] + "x"}),
                ("first byte", {"Authorization": "Bearer X" + t[1:]}),
                ("middle byte", {"Authorization": "Bearer " + t[:16] + "#" + t[17:]}),
                ("one letter's case", {"Authorization": "Bearer " + t[:2] + t[2].upper() + t[3:]}),
                ("shorter bearer", {"Authorization": "Bearer " + t[:-1]}),
                ("empty bearer", {"Authorization": "Bearer "}),
                ("token without a scheme", {"Authorization": t}),
                ("other scheme", {"Authorization": "Basic " + t}),
                ("cookie of another name", {"Cookie": "tessarin_token=" + t}),
                ("cookie's first byte", {"Cookie": cookie + "X" + t[1:]}),
                ("longer bearer", {"Authorization": "Bearer " + self.TOKEN + "0"}),
                ("wrong cookie", {"Cookie": cookie + "nope"}),
                ("other port's cookie", {"Cookie": "tessarin_token_1=" + self.TOKEN}),
            ]
            for name, headers in refused:
                for method, path in (("GET", "/"), ("GET", "/api/status"), ("GET", "/api/events"),
                                     ("GET", "/pictures/TSIM0001.JPG"), ("POST", "/api/shoot")):
                    with self.subTest(name, path=path):
                        status, answer = s.call(method, path, {} if method == "POST" else None, headers)
                        self.assertEqual(status, 401, answer)
            self.assertEqual(s.request("GET", "/?token=wrong")[0], 401)
            self.assertEqual(s.sdk_calls(), before)

            self.assertEqual(s.call("GET", "/api/status", headers=good)[0], 200)
            status, headers, _ = s.request("GET", "/?token=" + urllib.parse.quote(self.TOKEN))
            self.assertEqual((status, headers["location"]), (303, "/"))
            set_cookie = headers["set-cookie"]
            self.assertIn("HttpOnly", set_cookie)
            self.assertIn("SameSite=Strict", set_cookie)
            jar = {"Cookie": "other=1; " + set_cookie.split(";")[0]}
            self.assertEqual(s.request("GET", "/", headers=jar)[0], 200)
            self.assertEqual(s.post("shoot", {"mf": True}, headers=jar)[0], 200)

    def test_host_names_a_loopback_server_answers_to(self):
        with Server() as s:
            p = s.port
            for host, code in [("127.0.0.1:%d" % p, 200), ("localhost:%d" % p, 200), ("LocalHost", 200),
                               ("127.9.8.7:1", 200), ("[::1]:%d" % p, 200), ("[::1]", 200),
                               ("evil.example:%d" % p, 403), ("localhost.evil.example", 403),
                               ("127.0.0.1.evil.example", 403), ("[::2]:%d" % p, 403), ("::1", 403),
                               ("10.0.0.1:%d" % p, 403), ("[::1", 403)]:
                with self.subTest(host=host):
                    status, answer = s.call("GET", "/api/status", headers={"Host": host})
                    self.assertEqual(status, code, answer)
                    if code == 403:
                        self.assertEqual(answer["error"], "this server answers only to localhost, 127.0.0.1 and [::1]")

    def test_an_ipv6_loopback_server(self):
        probe = socket.socket(socket.AF_INET6)
        try:
            probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback here")
        finally:
            probe.close()
        with Server(listen="[::1]:0") as s:
            self.assertTrue(s.base.startswith("http://[::1]:"), s.base)
            self.assertEqual(s.call("GET", "/api/status", headers={"Host": "[::1]:%d" % s.port})[0], 200)
            self.assertEqual(s.call("GET", "/api/status", headers={"Host": "evil.example"})[0], 403)

    def test_a_printed_token_guards_an_address_beyond_this_machine(self):
        # 0.0.0.0 only inside a network of this test's own, which has loopback alone.
        if os.environ.get("TESSARIN_SERVE_OWN_NETWORK") != "1":
            return run_in_own_network(self, "SecurityTest.test_a_printed_token_guards_an_address_beyond_this_machine")
        with Server(listen="0.0.0.0:0", printed_token=True) as s:
            self.assertEqual(len(s.token), 32)
            self.assertEqual(s.call("GET", "/api/status")[0], 401)
            self.assertEqual(s.call("GET", "/api/status", headers={"Authorization": "Bearer " + s.token})[0], 200)
            # printed once, nowhere else
            self.assertNotIn(s.token, s.stderr())

    def test_pictures_only_by_plain_name_of_the_session(self):
        outside = scratch(self, "tessarin-outside-")
        secret = os.path.join(outside, "secret.JPG")
        with open(secret, "wb") as f:
            f.write(b"\xff\xd8 not yours \xff\xd9")
        with Server() as s:
            os.makedirs(s.save_dir, exist_ok=True)
            with open(os.path.join(s.save_dir, "EARLIER.JPG"), "wb") as f:
                f.write(b"from before the session")
            os.symlink(secret, os.path.join(s.save_dir, "LINK.JPG"))
            self.assertEqual(s.post("shoot", {"mf": True})[1]["files"], ["TSIM0001.JPG"])
            self.assertEqual(s.post("shoot", {"mf": True})[1]["files"], ["TSIM0002.JPG"])
            # a file of the session swapped for a link after it was listed
            os.remove(os.path.join(s.save_dir, "TSIM0002.JPG"))
            os.symlink(secret, os.path.join(s.save_dir, "TSIM0002.JPG"))
            self.assertEqual(s.call("GET", "/api/files")[1]["files"], ["TSIM0002.JPG", "TSIM0001.JPG"])
            rel = os.path.relpath(secret, s.save_dir)
            for path in ["/pictures/../" + rel, "/pictures/" + urllib.parse.quote(rel, safe=""),
                         "/pictures/" + rel.replace("/", "%2f").replace(".", "%2e"),
                         "/pictures/" + secret, "/pictures/" + urllib.parse.quote(secret, safe=""),
                         "/pictures/..%5C" + os.path.basename(secret), "/pictures/TSIM0001.JPG%00.txt",
                         "/pictures/.", "/pictures/..", "/pictures/", "/pictures/LINK.JPG",
                         "/pictures/EARLIER.JPG", "/pictures/TSIM0002.JPG", "/pictures/TSIM9999.JPG"]:
                with self.subTest(path=path):
                    status, headers, data = s.request("GET", path)
                    self.assertEqual(status, 404, data)
                    self.assertNotIn(b"not yours", data)
            self.assertEqual(s.request("GET", "/pictures/TSIM0001.JPG")[0], 200)

    def test_other_sites_are_refused(self):
        with Server() as s:
            before = s.sdk_calls()
            own = "http://127.0.0.1:%d" % s.port
            for name, headers in [("foreign origin", {"Origin": "http://evil.example"}),
                                  ("null origin", {"Origin": "null"}),
                                  ("other port", {"Origin": "http://127.0.0.1:1"}),
                                  ("cross-site fetch", {"Sec-Fetch-Site": "cross-site"}),
                                  ("same-site fetch", {"Sec-Fetch-Site": "same-site"}),
                                  ("rebound name", {"Host": "evil.example:%d" % s.port, "Origin": "http://evil.example:%d" % s.port})]:
                for method, path in (("POST", "/api/shoot"), ("GET", "/api/events"), ("GET", "/api/get")):
                    with self.subTest(name, path=path):
                        status, answer = s.call(method, path, {} if method == "POST" else None, headers)
                        self.assertEqual(status, 403, answer)
            self.assertEqual(s.sdk_calls(), before)
            # the page itself may be opened from a link anywhere; its own requests pass
            self.assertEqual(s.request("GET", "/", headers={"Sec-Fetch-Site": "cross-site"})[0], 200)
            status, answer = s.post("shoot", {"mf": True}, headers={"Origin": own, "Sec-Fetch-Site": "same-origin"})
            self.assertEqual(status, 200, answer)

    def test_size_bounds(self):
        with Server() as s:
            before = s.sdk_calls()
            cases = [
                ("body", dict(body=json.dumps({"mf": True, "pad": "x" * 100000}))),
                ("header count", dict(headers={"X-Pad-%d" % i: "v" for i in range(100)})),
                ("header bytes", dict(headers={"X-Pad-%d" % i: "v" * 4000 for i in range(5)})),
                ("one long header", dict(headers={"X-Pad": "v" * 9000})),
            ]
            for name, kw in cases:
                with self.subTest(name):
                    headers = dict(kw.get("headers", {}), **{"Content-Type": "application/json"})
                    status, answer = s.call("POST", "/api/shoot", kw.get("body", "{}"), headers)
                    self.assertEqual((status, answer["kind"]), (413, "usage"), answer)
            self.assertEqual(s.sdk_calls(), before)
            # just inside each bound: answered
            for name, headers in [("header count", {"X-Pad-%d" % i: "v" for i in range(58)}),
                                  ("header bytes", {"X-Pad-%d" % i: "v" * 3800 for i in range(4)}),
                                  ("one long header", {"X-Pad": "v" * 8000})]:
                with self.subTest(name, side="inside"):
                    self.assertEqual(s.call("GET", "/api/status", headers=headers)[0], 200)


class CompatTest(unittest.TestCase):
    def get(self, s, query, headers=None):
        status, _, data = s.request("GET", "/?" + query, headers=headers)
        return status, data.decode("utf-8")

    @unittest.skipIf(ON_WINE, "counts the server's descriptors in /proc")
    def test_folders_chosen_again_and_again_hold_no_more_handles(self):
        with Server("--compat", "digicamcontrol") as s:
            folders = [os.path.join(s.tmp, name) for name in ("a", "b")]

            def choose(folder):
                query = "slc=set&param1=session.folder&param2=" + urllib.parse.quote(folder)
                self.assertEqual(self.get(s, query), (200, "OK"))

            for folder in folders:
                choose(folder)
            before = len(os.listdir("/proc/%d/fd" % s.proc.pid))
            for _ in range(20):
                for folder in folders:
                    choose(folder)
            # a handle kept per choice would add 40; a connection still closing may add one or two
            self.assertLess(len(os.listdir("/proc/%d/fd" % s.proc.pid)), before + 10)

    def test_booth_still_capture_sequence_several_times(self):
        with Server("--compat", "digicamcontrol") as s:
            self.assertEqual(self.get(s, "slc=get&param1=lastcaptured&param2="), (200, "?"))
            names = []
            for run in range(4):
                folder = os.path.join(s.tmp, "booth session", str(run))
                self.assertEqual(self.get(s, "slc=set&param1=session.folder&param2=" + urllib.parse.quote(folder)),
                                 (200, "OK"))
                self.assertEqual(self.get(s, "slc=capture&param1=&param2="), (200, "OK"))
                name = None
                for _ in range(10):
                    status, text = self.get(s, "slc=get&param1=lastcaptured&param2=")
                    self.assertEqual(status, 200)
                    if text not in ("-", "?"):
                        name = text
                        break
                    time.sleep(0.3)
                self.assertIsNotNone(name, "no file named after 10 polls")
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                self.assertTrue(is_jpeg(data))
                self.assertEqual(s.request("GET", "/image/" + name)[2], data)
                names.append(name)
            self.assertEqual(len(set(names)), 4)
            status, _, data = s.request("GET", "/session.json")
            session = json.loads(data)
            self.assertEqual(session["folder"], native(os.path.join(s.tmp, "booth session", "3")))
            self.assertEqual(sorted(session["files"]), sorted(names))
            for cmd in ("LiveViewWnd_Show", "All_Minimize", "LiveViewWnd_Hide"):
                self.assertEqual(self.get(s, "CMD=" + cmd), (200, "OK"))
            calls = s.sdk_calls()
            # the library's default and ours at connect, then one per new folder
            self.assertEqual(calls.count("SetSaveInfo"), 6)

    def test_errors_are_one_line_of_text(self):
        with Server("--compat", "digicamcontrol") as s:
            blocker = os.path.join(s.tmp, "file")
            open(blocker, "w").close()
            for query, code, words in [
                ("slc=set&param1=session.folder&param2=" + urllib.parse.quote(os.path.join(blocker, "sub")), 400,
                 "cannot create the save folder"),
                ("slc=set&param1=session.folder&param2=", 400, "no folder"),
                ("slc=get&param1=camera&param2=", 400, "not supported"),
                ("CMD=Quit", 400, "unknown command"),
            ]:
                with self.subTest(query=query):
                    status, text = self.get(s, query)
                    self.assertEqual(status, code)
                    self.assertTrue(text.startswith("error: ") and words in text and "\n" not in text, text)

    def test_requests_a_browser_marks_as_from_another_site_are_refused(self):
        with Server("--compat", "digicamcontrol") as s:
            before = s.sdk_calls()
            for headers in ({"Sec-Fetch-Site": "cross-site"}, {"Sec-Fetch-Site": "same-site"},
                            {"Origin": "http://evil.example"}, {"Host": "evil.example:%d" % s.port}):
                for query in ("slc=capture&param1=&param2=",
                              "slc=set&param1=session.folder&param2=" + urllib.parse.quote(s.tmp)):
                    with self.subTest(headers=headers, query=query):
                        self.assertEqual(self.get(s, query, headers)[0], 403)
                with self.subTest(headers=headers, path="/image/"):
                    self.assertEqual(s.request("GET", "/session.json", headers=headers)[0], 403)
            self.assertEqual(s.sdk_calls(), before)
            # typed into the address bar, or sent by the booth program: no such marks
            self.assertEqual(self.get(s, "slc=capture&param1=&param2=", {"Sec-Fetch-Site": "none"}), (200, "OK"))
            self.assertEqual(self.get(s, "slc=capture&param1=&param2="), (200, "OK"))


    def test_without_compat_its_requests_are_not_answered(self):
        with Server() as s:
            before = s.sdk_calls()
            for query in ("slc=capture&param1=", "SLC=capture&param1=&param2=", "CMD=Capture", "CMD=All_Minimize"):
                with self.subTest(query=query):
                    status, headers, data = s.request("GET", "/?" + query)
                    self.assertEqual(status, 400, data)
                    self.assertTrue(headers["content-type"].startswith("text/plain"), headers)
                    self.assertIn(b"--compat digicamcontrol", data)
                    self.assertNotIn(b"\n", data)
            # the page itself, with a query that is not digiCamControl's, is still the page
            status, headers, _ = s.request("GET", "/?view=1")
            self.assertEqual((status, headers["content-type"].split(";")[0]), (200, "text/html"))
            for path in ("/session.json", "/image/TSIM0001.JPG", "/liveview.jpg", "/preview.jpg"):
                with self.subTest(path=path):
                    status, headers, data = s.request("GET", path)
                    self.assertNotEqual(data, b"OK")
                    self.assertTrue(status == 404 or headers["content-type"].startswith("text/html"), (status, data))
            self.assertEqual(s.sdk_calls(), before)


class Transcript:
    """The requests of one client's replay and what the server answered, kept for the record.

    Each line is the request, the status and the answer's first bytes; they go to stderr and to
    replay-<client>.txt in TESSARIN_SERVE_ARTEFACTS."""

    def __init__(self, server, client):
        self.server, self.client, self.lines, self.lock = server, client, [], threading.Lock()

    def get(self, path, note=True):
        status, headers, data = self.server.request("GET", path)
        if note:
            with self.lock:
                self.lines.append("%-70s %d %r" % ("GET " + path, status, data[:24]))
        return status, headers, data

    def text(self, path):
        status, _, data = self.get(path)
        return status, data.decode("utf-8")

    def save(self):
        text = "".join("%s: %s\n" % (self.client, line) for line in self.lines)
        sys.stderr.write(text)
        folder = os.environ.get("TESSARIN_SERVE_ARTEFACTS")
        if folder:
            with open(os.path.join(folder, "replay-%s.txt" % self.client), "w", encoding="utf-8") as f:
                f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for_name(t, query="slc=get&param1=lastcaptured&param2=", timeout=START_TIMEOUT):
    """Polls lastcaptured until it names a file; fails naming what it waited for."""
    deadline = time.monotonic() + timeout
    while True:
        status, text = t.text("/?" + query)
        if status != 200:
            raise AssertionError("lastcaptured answered %d %r" % (status, text))
        if text not in ("-", "?"):
            return text
        if time.monotonic() > deadline:
            raise AssertionError("lastcaptured named no file within %d s (last %r)" % (timeout, text))
        time.sleep(0.1)


class ClientsTest(unittest.TestCase):
    """Replays of booth clients of digiCamControl's interface, as they call it."""

    def test_photobooth_app_lists_captures_and_polls_the_live_view(self):
        with Server("--compat", "digicamcontrol") as s:
            t = Transcript(s, "photobooth-app")
            self.assertEqual(t.get("/")[0], 200)  # its health check
            status, cameras = t.text("/?slc=list&param1=cameras&param2=")
            self.assertEqual(status, 200)
            self.assertEqual(cameras.split("\n"), ["Booth Cam"])  # one line per camera
            self.assertEqual(t.get("/preview.jpg")[0], 404)  # nothing taken yet
            frames, stop, faults = [], threading.Event(), []

            def poll_live_view():
                n = 0
                while not stop.is_set():
                    n += 1
                    status, headers, data = t.get("/liveview.jpg?t=%d" % n, note=n <= 3)
                    if status != 200 or headers.get("content-type") != "image/jpeg" or not is_jpeg(data):
                        faults.append((status, headers.get("content-type"), data[:40]))
                    elif frames and frames[-1] == data:
                        faults.append("frame %d is the one before it again" % n)
                    frames.append(data)
                    stop.wait(0.1)

            poller = threading.Thread(target=poll_live_view)
            poller.start()
            try:
                names = []
                for _ in range(3):
                    self.assertEqual(t.text("/?slc=capture&param1=&param2="), (200, "OK"))
                    name = wait_for_name(t)
                    status, headers, picture = t.get("/image/" + name)
                    self.assertEqual((status, headers["content-type"]), (200, "image/jpeg"))
                    self.assertTrue(is_jpeg(picture))
                    self.assertEqual(t.get("/preview.jpg")[2], picture)  # the last picture taken
                    names.append(name)
                self.assertEqual(len(set(names)), 3, names)
            finally:
                stop.set()
                poller.join(START_TIMEOUT)
            self.assertEqual(faults, [])
            self.assertGreater(len(frames), 5, "the live view was polled all along")
            t.save()

    def test_digipy_captures_to_the_file_it_names_and_never_over_another(self):
        with Server("--compat", "digicamcontrol") as s:
            t = Transcript(s, "digipy")
            target = os.path.join(s.tmp, "booth out", "guest 1.jpg")
            os.makedirs(os.path.dirname(target))
            capture = lambda where: t.text("/?slc=capture&param1=%s&param2=" % urllib.parse.quote(where))
            self.assertEqual(capture(native(target)), (200, "OK"))
            with open(target, "rb") as f:  # there once the answer is OK
                picture = f.read()
            self.assertTrue(is_jpeg(picture))
            self.assertEqual(t.text("/?slc=get&param1=lastcaptured&param2="), (200, "guest 1.jpg"))
            self.assertEqual(t.get("/image/guest%201.jpg")[2], picture)
            self.assertEqual(os.listdir(s.save_dir), [])  # moved, not copied
            # a bare name: in the session folder
            self.assertEqual(capture("guest-2.jpg"), (200, "OK"))
            self.assertTrue(is_jpeg(read(os.path.join(s.save_dir, "guest-2.jpg"))))
            self.assertEqual(t.text("/?slc=get&param1=lastcaptured&param2="), (200, "guest-2.jpg"))
            # refused, and nothing taken
            blocker = os.path.join(s.tmp, "a file")
            open(blocker, "w").close()
            for name, where, words in [
                ("there already", native(target), "is there already"),
                ("a bare name there already", "guest-2.jpg", "is there already"),
                ("missing folder", native(os.path.join(s.tmp, "no such", "x.jpg")), "no folder"),
                ("folder is a file", native(os.path.join(blocker, "x.jpg")), "no folder"),
                ("not writable", native("/proc/x.jpg"), "cannot write"),
                ("a folder", native(s.tmp) + ("\\" if ON_WINE else "/"), "full path or a plain file name"),
                ("relative with a folder", "sub/x.jpg", "full path or a plain file name"),
                ("relative upwards", "../x.jpg", "full path or a plain file name"),
                ("dot dot", "..", "full path or a plain file name"),
                ("control character", "x\ty.jpg", "control characters"),
            ]:
                with self.subTest(name):
                    before = s.sdk_calls()
                    status, text = capture(where)
                    self.assertEqual(status, 400, text)
                    self.assertTrue(text.startswith("error: ") and words in text and "\n" not in text, text)
                    self.assertEqual(s.sdk_calls(), before)
            self.assertEqual(read(target), picture)
            self.assertEqual(sorted(os.listdir(s.save_dir)), ["guest-2.jpg"])
            self.assertEqual(s.call("GET", "/api/status")[1]["captured"], 2)
            t.save()

    def test_a_capture_to_a_target_waits_for_a_slow_download(self):
        # downloads take 5 s here: OK only once the picture is at the target
        with Server("--compat", "digicamcontrol", scenario="late_download.json") as s:
            target = os.path.join(s.tmp, "slow.jpg")
            status, _, text = s.request("GET", "/?slc=capture&param1=%s&param2=" % urllib.parse.quote(native(target)))
            self.assertEqual((status, text), (200, b"OK"))
            self.assertTrue(is_jpeg(read(target)))

    def test_matlab_rig_upper_case_keys_and_commands(self):
        with Server("--compat", "digicamcontrol") as s:
            t = Transcript(s, "matlab")
            target = os.path.join(s.tmp, "rig", "frame_0001.jpg")
            os.makedirs(os.path.dirname(target))
            half_presses = lambda: s.sdk_calls().count("SetDeviceProperty")
            self.assertEqual(t.text("/?SLC=Capture&PARAM1=%s&PARAM2=" % urllib.parse.quote(native(target))),
                             (200, "OK"))
            self.assertTrue(is_jpeg(read(target)))
            self.assertEqual(t.text("/?Slc=GET&Param1=LastCaptured&Param2="), (200, "frame_0001.jpg"))
            before = half_presses()
            self.assertEqual(t.text("/?SLC=CaptureNoAf&PARAM1=&PARAM2="), (200, "OK"))
            self.assertEqual(half_presses(), before)  # no autofocus half-press
            self.assertEqual(wait_for_name(t, "SLC=get&PARAM1=lastcaptured&PARAM2="), "TSIM0002.JPG")
            self.assertEqual(t.text("/?CMD=Capture"), (200, "OK"))
            self.assertGreater(half_presses(), before)
            before = half_presses()
            self.assertEqual(t.text("/?cmd=CAPTURENOAF"), (200, "OK"))
            self.assertEqual(half_presses(), before)
            calls = s.sdk_calls()
            for query in ("SLC=Frobnicate&PARAM1=&PARAM2=", "SLC=&PARAM1=", "CMD=Frobnicate"):
                with self.subTest(query=query):
                    status, headers, data = t.get("/?" + query)
                    self.assertEqual((status, headers["content-type"]), (400, "text/plain; charset=utf-8"), data)
                    self.assertTrue(data.startswith(b"error: "), data)
            self.assertEqual(s.sdk_calls(), calls)
            self.assertEqual(s.call("GET", "/api/status")[1]["captured"], 4)
            t.save()


def shot_count(s, headers=None):
    return s.call("GET", "/api/status", headers=headers)[1]["captured"]


class HostileTest(unittest.TestCase):
    """What a hostile page or peer on this machine tries; each must get nothing."""

    def test_a_refused_request_ends_its_connection_and_its_body_is_never_a_request(self):
        inner = (b"POST /api/shoot HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 b"Content-Length: 2\r\n\r\n{}")
        with Server("--compat", "digicamcontrol") as s:
            for name, head in [
                ("foreign origin", b"POST /api/shoot HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n"
                                   b"Content-Type: text/plain\r\n"),
                ("cross-site form", b"POST /api/set HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
                                    b"Content-Type: application/x-www-form-urlencoded\r\n"),
                ("rebound name", b"POST /?slc=capture HTTP/1.1\r\nHost: evil.example\r\n"),
                ("compat from a page", b"GET /?slc=capture&param1=&param2= HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       b"Sec-Fetch-Site: same-site\r\n"),
            ]:
                with self.subTest(name):
                    raw = Raw(s)
                    # the body apart, as a browser's form often comes: past whatever the server read ahead
                    raw.send(head + b"Content-Length: %d\r\n\r\n" % len(inner))
                    time.sleep(0.3)
                    raw.send(inner)
                    first = raw.read_answer()
                    # the refusal ended the connection: nothing more is read from it
                    raw.send(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    answers = raw.statuses(first + raw.read_all())
                    raw.close()
                    self.assertEqual(answers[:1], [403], answers)
                    self.assertEqual(len(answers), 1, "the connection went on after its refusal")
            self.assertEqual(shot_count(s), 0)

    def test_framing_a_peer_could_read_two_ways_is_refused(self):
        with Server() as s:
            for name, head in [
                ("length and chunked", b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n"),
                ("chunked and length", b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n"),
                ("unknown coding", b"Transfer-Encoding: gzip\r\n"),
                ("two lengths", b"Content-Length: 2\r\nContent-Length: 40\r\n"),
            ]:
                with self.subTest(name):
                    raw = Raw(s)
                    raw.send(b"POST /api/shoot HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                             head + b"\r\n0\r\n\r\nGET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    answers = raw.statuses(raw.read_all())
                    raw.close()
                    self.assertEqual(answers, [400], answers)
            self.assertEqual(shot_count(s), 0)

    def test_pipelined_requests_are_answered_in_order(self):
        with Server() as s:
            raw = Raw(s)
            raw.send(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                     b"GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                     b"GET /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            data = raw.read_all()
            raw.close()
            self.assertEqual(raw.statuses(data), [200, 404, 200])
            self.assertLess(data.index(b'"connected"'), data.index(b"nothing at"))
            self.assertLess(data.index(b"nothing at"), data.index(b'"files"'))

    def flood(self, s, head, line, total):
        """Sends `head`, then `line` until `total` bytes or the server stops reading; the answers."""
        raw = Raw(s)
        raw.send(head)
        block = line * max(1, 65536 // len(line))
        sent = 0
        while sent < total and raw.send(block):
            sent += len(block)
        try:
            data = raw.read_all()
        except AssertionError:
            data = b""
        raw.close()
        return raw.statuses(data), sent

    def test_floods_before_the_token_check_stay_bounded(self):
        path = os.path.join(scratch(self, "tessarin-token-"), "token")
        with open(path, "w") as f:
            f.write("flood-token\n")
        for name, args, head, line, code in [
            ("header lines", [], b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n", b"X-A: b\r\n", 413),
            ("header lines, no token", ["--token-file", path], b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n",
             b"X-A: b\r\n", 413),
            ("chunked body", [], b"POST /api/shoot HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                 b"Transfer-Encoding: chunked\r\n\r\n", b"4000\r\n" + b"x" * 0x4000 + b"\r\n", 413),
        ]:
            with self.subTest(name), Server(*args) as s:
                before = resident_kib(s.proc.pid)
                answers, sent = self.flood(s, head, line, 64 * 1024 * 1024)
                after = resident_kib(s.proc.pid)
                print("%s: %d KiB sent, resident %d -> %d KiB" % (name, sent // 1024, before, after))
                self.assertEqual(answers, [code])
                self.assertLess(after - before, 32 * 1024, "the flood took the server's memory")
                self.assertEqual(s.call("GET", "/api/status", headers={"Authorization": "Bearer flood-token"})[0], 200)

    def test_connections_beyond_the_cap_are_turned_away_at_once(self):
        def turned_away(raw):
            raw.sock.settimeout(START_TIMEOUT)
            return raw.statuses(raw.read_all()) == [503]

        with Server() as s:
            # from one address: 64; the next is answered 503 and closed at once
            held = [Raw(s, source="127.0.0.2") for _ in range(64)]
            extra = Raw(s, source="127.0.0.2")
            self.assertTrue(turned_away(extra), "a 65th connection from one address was let in")
            for raw in held + [extra]:
                raw.close()
            wait_until(lambda: s.call("GET", "/api/status")[0] == 200, "an answer once they closed")
            # from several: 128 in all; a new peer takes the place of the one idle longest, of the peer holding most
            held = [Raw(s, source="127.0.0.%d" % (3 + i % 3)) for i in range(128)]
            conn = s.connection()
            conn.timeout = 10
            self.assertEqual(s.call("GET", "/api/status", conn=conn)[0], 200)
            conn.close()
            self.assertEqual(held[0].statuses(held[0].read_all()), [], "the oldest idle one was not the one let go")
            for raw in held:
                raw.close()
            wait_until(lambda: s.call("GET", "/api/status")[0] == 200, "an answer once they closed")

    def test_slow_peers_hold_no_one_up_and_are_dropped(self):
        with Server() as s:
            trickle = [Raw(s) for _ in range(24)]
            for raw in trickle:
                raw.send(b"GET /api/status HTTP/1.1\r\n")
            stop = threading.Event()

            def drip():
                while not stop.wait(1):
                    for raw in trickle:
                        raw.send(b"X")

            dripper = threading.Thread(target=drip)
            dripper.start()
            try:
                start = time.monotonic()
                # another client is answered while they drip (the old server only once they stop)
                conn = s.connection()
                conn.timeout = 30
                status, _ = s.call("GET", "/api/status", conn=conn)
                conn.close()
                self.assertEqual(status, 200)
                print("answer with 24 slow peers: %.0f ms" % ((time.monotonic() - start) * 1000))
                # each slow peer is cut off by its request's deadline
                for raw in trickle:
                    raw.sock.settimeout(60)
                    raw.read_all()
                # and a stop does not wait for them
                more = [Raw(s) for _ in range(24)]
                for raw in more:
                    raw.send(b"GET /api/status HTTP/1.1\r\n")
                trickle.extend(more)
                s.terminate()
                self.assertEqual(s.proc.wait(timeout=START_TIMEOUT), 0)
            finally:
                stop.set()
                dripper.join()
                for raw in trickle:
                    raw.close()

    @unittest.skipIf(ON_WINE, "Windows has no FIFOs")
    def test_a_fifo_in_the_save_folder_wedges_nothing(self):
        with Server() as s:
            self.assertEqual(s.post("shoot", {"mf": True})[1]["files"], ["TSIM0001.JPG"])
            picture = os.path.join(s.save_dir, "TSIM0001.JPG")
            os.remove(picture)
            os.mkfifo(picture)
            for _ in range(30):  # more than there are handler threads
                conn = s.connection()
                conn.timeout = 30
                self.assertEqual(s.request("GET", "/pictures/TSIM0001.JPG", conn=conn)[0], 404)
                conn.close()
            self.assertEqual(s.post("shoot", {"mf": True})[0], 200)

    def test_compat_refuses_a_folder_it_cannot_write_to_or_name(self):
        with Server("--compat", "digicamcontrol") as s:
            good = os.path.join(s.tmp, "booth")
            get = lambda q: s.request("GET", "/?" + q)
            self.assertEqual(get("slc=set&param1=session.folder&param2=" + urllib.parse.quote(good))[2], b"OK")
            for name, folder in [("not writable", "/proc"), ("newline", good + "\nx"), ("NUL", good + "\0x"),
                                 ("not UTF-8", good.encode() + b"\xff\xfe"), ("tab", good + "\tx")]:
                with self.subTest(name):
                    status, _, text = get("slc=set&param1=session.folder&param2=" + urllib.parse.quote(folder))
                    self.assertEqual(status, 400, text)
                    self.assertTrue(text.startswith(b"error: ") and b"\n" not in text, text)
            self.assertEqual(get("slc=capture&param1=&param2=")[2], b"OK")
            wait_until(lambda: get("slc=get&param1=lastcaptured&param2=")[2] not in (b"-", b"?"), "the capture's file")
            self.assertEqual(get("slc=get&param1=lastcaptured&param2=")[2], b"TSIM0001.JPG")
            self.assertTrue(os.path.exists(os.path.join(good, "TSIM0001.JPG")))

    def booth_capture(self, s, folder):
        """The booth sequence: folder, capture, lastcaptured up to 10 times 0.3 s apart; the name or None."""
        get = lambda q: s.request("GET", "/?" + q)[2].decode()
        self.assertEqual(get("slc=set&param1=session.folder&param2=" + urllib.parse.quote(folder)), "OK")
        self.assertEqual(get("slc=capture&param1=&param2="), "OK")
        for _ in range(10):
            text = get("slc=get&param1=lastcaptured&param2=")
            if text not in ("-", "?"):
                return text
            time.sleep(0.3)
        return None

    def test_a_late_download_never_goes_to_the_next_guest(self):
        # downloads take 5 s here, longer than the booth waits
        with Server("--compat", "digicamcontrol", scenario="late_download.json") as s:
            self.assertIsNone(self.booth_capture(s, os.path.join(s.tmp, "guest A")))
            get = lambda q: s.request("GET", "/?" + q)[2].decode()
            second = self.booth_capture(s, os.path.join(s.tmp, "guest B"))
            deadline = time.monotonic() + START_TIMEOUT
            while second is None and time.monotonic() < deadline:
                text = get("slc=get&param1=lastcaptured&param2=")
                second = None if text in ("-", "?") else text
                time.sleep(0.1)
            self.assertEqual(second, "TSIM0002.JPG", "guest B was given another shot's picture")

    def test_pictures_come_only_from_the_folder_as_it_was_opened(self):
        outside = scratch(self, "tessarin-outside-")
        for name in ("TSIM0001.JPG", "linked.JPG"):
            with open(os.path.join(outside, name), "wb") as f:
                f.write(b"\xff\xd8 not yours \xff\xd9")
        with Server() as s:
            self.assertEqual(s.post("shoot", {"mf": True})[1]["files"], ["TSIM0001.JPG"])
            self.assertEqual(s.post("shoot", {"mf": True})[1]["files"], ["TSIM0002.JPG"])
            # a hard link in place of a picture
            os.remove(os.path.join(s.save_dir, "TSIM0002.JPG"))
            os.link(os.path.join(outside, "linked.JPG"), os.path.join(s.save_dir, "TSIM0002.JPG"))
            self.assertEqual(s.request("GET", "/pictures/TSIM0002.JPG")[0], 404)
            # the folder itself swapped for a link elsewhere
            os.rename(s.save_dir, s.save_dir + ".moved")
            os.symlink(outside, s.save_dir)
            status, _, data = s.request("GET", "/pictures/TSIM0001.JPG")
            self.assertNotIn(b"not yours", data)
            self.assertTrue(status == 404 or is_jpeg(data), (status, data[:40]))

    def test_a_taken_port_fails_before_the_camera_is_touched(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        try:
            tmp = scratch(self, "tessarin-busy-")
            log = os.path.join(tmp, "calls.jsonl")
            env = tool_env(dict(TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json"), TESSARIN_SIM_LOG=log))
            r = subprocess.run(command() + ["serve", "--listen", "127.0.0.1:%d" % port, "--save-dir",
                                            os.path.join(tmp, "p")], capture_output=True, text=True, cwd=tmp,
                               env=env, timeout=START_TIMEOUT, stdin=subprocess.DEVNULL)
        finally:
            taken.close()
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual([l for l in r.stderr.splitlines() if l.startswith("tessarin:")],
                         ["tessarin: cannot listen on 127.0.0.1:%d (in use by another program)" % port])
        ops = []
        if os.path.exists(log):
            with open(log) as f:
                ops = [json.loads(line)["op"] for line in f if line.strip()]
        self.assertNotIn("Connect", ops)
        self.assertNotIn("SetSaveInfo", ops)

    def test_the_token_cookie_alone_never_admits_another_site(self):
        path = os.path.join(scratch(self, "tessarin-token-"), "token")
        with open(path, "w") as f:
            f.write("cookie-token\n")
        with Server("--token-file", path) as s:
            jar = "tessarin_token_%d=cookie-token" % s.port
            for headers in ({"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"},
                            {"Sec-Fetch-Site": "same-site"}, {"Origin": "http://127.0.0.1:1"}):
                with self.subTest(headers=headers):
                    status, answer = s.post("shoot", {"mf": True}, headers=dict(headers, Cookie=jar))
                    self.assertEqual(status, 403, answer)
            self.assertEqual(shot_count(s, {"Authorization": "Bearer cookie-token"}), 0)

    def test_a_restart_after_kill_takes_the_port_again(self):
        s = Server()
        port = s.port
        self.assertEqual(s.call("GET", "/api/status")[0], 200)
        s.proc.kill()
        s.cleanup()
        with Server(listen="127.0.0.1:%d" % port) as again:
            self.assertEqual(again.call("GET", "/api/status")[0], 200)


class OptionsTest(unittest.TestCase):
    def run_serve(self, *args):
        env = tool_env(dict(TESSARIN_SIM_SCENARIO=os.path.join(HERE, "fast.json")))
        with tempfile.TemporaryDirectory() as tmp:
            return subprocess.run(command() + ["serve", *args], capture_output=True, text=True, cwd=tmp, env=env,
                                  timeout=START_TIMEOUT, stdin=subprocess.DEVNULL)

    def test_bad_options_exit_2_with_one_line(self):
        tmp = scratch(self, "tessarin-options-")
        bad_token = os.path.join(tmp, "bad-token")
        with open(bad_token, "w") as f:
            f.write("two words\n")
        semicolon_token = os.path.join(tmp, "semicolon-token")
        with open(semicolon_token, "w") as f:
            f.write("half;cookie\n")
        cases = [
            (["--listen", "localhost:http"], "--listen must be"),
            (["--listen", "::1:8080"], "--listen must be"),
            (["--listen", "127.0.0.1:70000"], "--listen must be"),
            (["--listen", "127.0.0.1:65536"], "--listen must be"),
            (["--listen", "127.0.0.1:-1"], "--listen must be"),
            (["--listen", "127.0.0.1:"], "--listen must be"),
            (["--listen", "[::1"], "--listen must be"),
            (["--listen", "bad host:1"], "--listen must be"),
            (["--compat", "ptp"], "--compat knows only digicamcontrol"),
            (["--compat", "digicamcontrol", "--listen", "0.0.0.0:5513"], "loopback address only"),
            (["--compat", "digicamcontrol", "--token-file", bad_token], "loopback address only"),
            (["--token-file", os.path.join(tmp, "missing")], "cannot read the token file"),
            (["--token-file", bad_token], "must hold one line"),
            (["--token-file", semicolon_token], "must hold one line"),
            (["--save-dir", ""], "--save-dir must not be empty"),
        ]
        for args, words in cases:
            with self.subTest(args=args):
                r = self.run_serve(*args)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
                self.assertIn(words, r.stderr)

    def test_help_gives_the_ports_as_defaults_listen_overrides(self):
        r = self.run_serve("--help")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("--compat", r.stdout)
        self.assertNotIn("(port 5513)", r.stdout)
        self.assertIn("defaults to 5513", r.stdout)

    def test_without_listen_it_serves_loopback_only_on_the_usual_port(self):
        for args, port in (([], 8080), (["--compat", "digicamcontrol"], 5513)):
            with self.subTest(args=args):
                try:
                    s = Server(*args, listen=None)
                except AssertionError as e:
                    # taken by something else on this machine: the refusal must name it
                    self.assertIn("cannot listen on 127.0.0.1:%d" % port, str(e))
                    continue
                with s:
                    self.assertEqual(s.base, "http://127.0.0.1:%d" % port)
                    self.assertEqual(listening_addresses(port), {"127.0.0.1"})
                    self.assertEqual(s.call("GET", "/api/status")[0], 200)

    def test_the_tool_alone_serves(self):
        # one program: nothing of the server lies beside it
        with tempfile.TemporaryDirectory() as tmp:
            alone = os.path.join(tmp, os.path.basename(CLI))
            shutil.copy(CLI, alone)
            # the tool loads the library (and the library its SDK) from beside it
            pair = ("Tessarin.dll", "Cr_Core.dll") if ON_WINE else ("libtessarin.so.1", "libCr_Core.so")
            for library in pair:
                shutil.copy(os.path.join(os.path.dirname(CLI), library), tmp)
            with Server(cli=alone) as s:
                self.assertEqual(s.call("GET", "/api/status")[0], 200)

    def test_no_camera_ends_before_listening(self):
        env = tool_env()
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "no_camera.json"), "w") as f:
                f.write('{"cameras": []}')
            env["TESSARIN_SIM_SCENARIO"] = os.path.join(tmp, "no_camera.json")
            r = subprocess.run(command() + ["serve", "--listen", "127.0.0.1:0"], capture_output=True, text=True,
                               cwd=tmp, env=env, timeout=START_TIMEOUT, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("no camera found", r.stderr)
        self.assertNotIn("serving", r.stdout)


if __name__ == "__main__":
    unittest.main()
