"""The Python binding against the shipped library and the simulated camera.

TESSARIN_LIBRARY names the library, TESSARIN_HEADER the public header, and
TESSARIN_SIM_SCENARIO the scenario (fast.json here: two cameras, short delays).
Tests that need another scenario run a short script in a child process, since
the simulator reads its scenario once per process. The install tests also need
TESSARIN_BUILD_DIR, TESSARIN_CMAKE and TESSARIN_VERSION.
"""
import ctypes
import importlib.util
import inspect
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import tessarin
from tessarin import _library, _trace

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)

def run_bounded(command, step, timeout, **kwargs):
    """subprocess.run with its output captured; fails naming the step and what the command showed
    when it does not end within timeout seconds."""
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as e:
        raise AssertionError("%s: no end within %d s; stdout so far %r, stderr so far %r"
                             % (step, timeout, e.stdout, e.stderr)) from None


C_TYPES = {"bool": ctypes.c_bool, "void": None, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
           "TessarinChar*": _library.TString, "constTessarinChar*": _library.TString, "void*": ctypes.c_void_p,
           "constchar*": ctypes.c_char_p, "TessarinDebugListener": _library.LISTENER,
           "TessarinEventListener": _library.EVENT_LISTENER}


def header_prototypes():
    """{name: (restype, [argtypes])} of every function tessarin.h exports, in its order."""
    with open(os.environ["TESSARIN_HEADER"], encoding="utf-8") as f:
        text = f.read()
    out = {}
    pattern = r"TESSARIN_API\s+((?:const\s+)?\w+\s*\*?)\s*TESSARIN_CALL\s+(\w+)\(([^)]*)\)"
    for ret, name, params in re.findall(pattern, text):
        args = []
        for param in params.split(","):
            param = param.strip()
            if param in ("", "void"):
                continue
            ctype = re.sub(r"\s+", "", re.sub(r"\w+$", "", param))  # drop the parameter name
            args.append(C_TYPES[ctype])
        out[name] = (C_TYPES[re.sub(r"\s+", "", ret)], args)
    return out


def public_members():
    """(qualified name, object) for every public name of the package and every public member of its classes."""
    for name in tessarin.__all__:
        obj = getattr(tessarin, name)
        if not (inspect.isclass(obj) or inspect.isfunction(obj)):
            continue
        yield name, obj
        if inspect.isclass(obj) and not issubclass(obj, (BaseException, tessarin.FocusMode)):
            for member, value in vars(obj).items():
                if not member.startswith("_") or member in ("__init__", "__enter__", "__exit__"):
                    yield "%s.%s" % (name, member), value


class PrototypeTest(unittest.TestCase):
    def test_every_exported_function_is_declared_as_the_header_says(self):
        expected = header_prototypes()
        self.assertEqual(len([n for n in expected if n.startswith("Sony_")]), 22)
        declared = dict(_library.PROTOTYPES)
        declared.update([_library.LISTENER_PROTOTYPE], **_library.ADDITIONS)
        self.assertEqual(declared, expected)
        self.assertEqual(list(declared), list(expected), "in the header's order")
        raw = tessarin.library().raw
        for name, (restype, argtypes) in expected.items():
            with self.subTest(name):
                self.assertEqual(getattr(raw, name).restype, restype)
                self.assertEqual(getattr(raw, name).argtypes, argtypes)

    def test_every_public_name_has_a_docstring_and_type_hints(self):
        for name, obj in public_members():
            with self.subTest(name):
                function = obj.fget if isinstance(obj, property) else obj
                self.assertTrue(inspect.getdoc(function), "no docstring")
                if inspect.isfunction(function):
                    signature = inspect.signature(function)
                    unannotated = [p.name for p in signature.parameters.values()
                                   if p.name != "self" and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)
                                   and p.annotation is p.empty]
                    self.assertEqual(unannotated, [])
                    self.assertIsNot(signature.return_annotation, signature.empty, "no return annotation")

    def test_missing_library_is_one_clear_error(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-dir", _library.LIBRARY_NAME)
        with self.assertRaisesRegex(tessarin.LibraryNotFoundError, "cannot load the Tessarin library"):
            tessarin.Library(missing)
        saved = os.environ.get("TESSARIN_LIBRARY")
        os.environ["TESSARIN_LIBRARY"] = missing
        try:
            with self.assertRaisesRegex(tessarin.LibraryNotFoundError, "named by TESSARIN_LIBRARY"):
                tessarin.Library()
        finally:
            os.environ["TESSARIN_LIBRARY"] = saved


class LibraryTest(unittest.TestCase):
    def setUp(self):
        self.lib = tessarin.library()
        self.lib.release()
        self.addCleanup(self.lib.release)

    def test_uninitialised_library_fails_plainly(self):
        self.assertEqual(self.lib.get_camera_count(), -1)
        self.assertIsNone(self.lib.get_camera_model_at(0))
        self.assertFalse(self.lib.connect_first_camera())
        self.assertFalse(self.lib.shoot())
        self.assertEqual(self.lib.get_iso_raw(), -1)
        self.assertEqual((self.lib.get_captured_count(), self.lib.get_download_count()), (0, 0))

    def test_model_names_round_trip_through_utf16(self):
        self.assertTrue(self.lib.initialize())
        self.assertEqual(self.lib.camera_models(), [(0, "Sim One"), (1, "Sim Ω 📷")])
        self.assertEqual(self.lib.get_camera_model_at(1, length=6), "Sim Ω")  # cut, not an error
        self.assertTrue(self.lib.connect_camera_by_model("Sim Ω 📷"))
        self.assertEqual(self.lib.get_iso_raw(), 800)  # the second camera's value
        self.assertFalse(self.lib.connect_camera_by_model(""))  # the library's own rule
        self.assertEqual(self.lib.last_failure(), ("bad_argument", 0))

    def test_serials_list_and_connect(self):
        self.assertTrue(self.lib.initialize())
        cameras = self.lib.cameras()
        self.assertEqual([c[:2] for c in cameras], [(0, "Sim One"), (1, "Sim Ω 📷")])
        serials = [c[2] for c in cameras]
        self.assertTrue(all(serials) and serials[0] != serials[1], serials)
        self.assertEqual(self.lib.get_camera_serial_at(1, length=3), serials[1][:2])  # cut, not an error
        self.assertFalse(self.lib.connect_camera_by_serial("no such serial"))
        self.assertEqual(self.lib.last_failure(), ("no_such_camera", 0))
        self.assertEqual(self.lib.get_last_failure(), tessarin.Failure.NO_SUCH_CAMERA)
        self.assertTrue(self.lib.connect_camera_by_serial(serials[1]))
        self.assertEqual(self.lib.last_failure(), (None, 0))
        self.assertEqual(self.lib.get_iso_raw(), 800)  # the second camera's value
        self.assertEqual(self.lib.failure_name(99), "unknown")

    def test_the_event_listener_sees_a_shot(self):
        self.assertTrue(self.lib.initialize())
        events = []
        self.lib.set_event_listener(events.append)
        try:
            self.assertTrue(self.lib.connect_first_camera())
            with tempfile.TemporaryDirectory() as folder:
                self.assertTrue(self.lib.set_save_path(folder))
                self.assertTrue(self.lib.shoot_mf())
                deadline = time.monotonic() + 30
                while not any(e.kind == tessarin.EventKind.DOWNLOAD_COMPLETED for e in events):
                    self.assertLess(time.monotonic(), deadline, "waited 30 s for the download event: %r" % events)
                    time.sleep(0.02)
                self.lib.disconnect()
        finally:
            self.lib.set_event_listener(None)
        kinds = [e.kind for e in events]
        self.assertEqual(kinds[0], tessarin.EventKind.CONNECTED)
        captured = events[kinds.index(tessarin.EventKind.CAPTURED)]
        done = events[kinds.index(tessarin.EventKind.DOWNLOAD_COMPLETED)]
        self.assertEqual((captured.count, done.count), (1, 1))
        self.assertEqual(os.path.basename(done.path), "TSIM0001.JPG")

    def test_wait_for_downloads_gives_up_after_the_timeout(self):
        self.assertTrue(self.lib.initialize())
        self.assertTrue(self.lib.connect_first_camera())
        self.assertFalse(self.lib.wait_for_downloads(1, timeout=0.2))

    def test_listeners_and_captures_each_get_every_piece(self):
        pieces = []
        self.lib.set_debug_listener(pieces.append)
        self.addCleanup(self.lib.set_debug_listener, None)
        with tessarin.TraceCapture() as outer, tessarin.TraceCapture() as inner:
            self.assertTrue(self.lib.initialize())
            self.assertTrue(self.lib.connect_first_camera())
            self.lib.disconnect()
        self.lib.set_debug_listener(None)
        self.assertTrue(self.lib.initialize())
        self.assertTrue(self.lib.connect_first_camera())  # after detaching: seen by nobody
        self.assertEqual(outer.lines(), [_trace.CONNECTED])
        self.assertEqual(inner.lines(), [_trace.CONNECTED])
        self.assertEqual("".join(pieces), _trace.CONNECTED + "\n")


class _Recorder:
    """Stands in for Library.raw and notes the name of every function called."""

    def __init__(self, raw):
        self._raw = raw
        self.called = []

    def __getattr__(self, name):
        function = getattr(self._raw, name)

        def call(*args):
            self.called.append(name)
            return function(*args)

        return call


class ArgumentsTest(unittest.TestCase):
    """Bad arguments raise before the library is called."""

    def recording_library(self):
        lib = tessarin.Library(os.environ["TESSARIN_LIBRARY"])
        lib.raw = _Recorder(lib.raw)
        return lib

    def test_library_arguments_that_c_would_convert_or_wrap(self):
        lib = self.recording_library()
        cases = [
            ("set_iso(True)", lambda: lib.set_iso(True), TypeError),
            ("set_iso('800')", lambda: lib.set_iso("800"), TypeError),
            ("set_iso(800.0)", lambda: lib.set_iso(800.0), TypeError),
            ("set_iso(None)", lambda: lib.set_iso(None), TypeError),
            ("set_iso(2**32+5)", lambda: lib.set_iso(2**32 + 5), ValueError),  # was written as 5
            ("set_iso(-1)", lambda: lib.set_iso(-1), ValueError),
            ("set_focus_mode(2**31)", lambda: lib.set_focus_mode(2**31), ValueError),
            ("set_focus_mode(False)", lambda: lib.set_focus_mode(False), TypeError),
            ("get_camera_model_at(1.0)", lambda: lib.get_camera_model_at(1.0), TypeError),
            ("get_camera_model_at(0, 2**31)", lambda: lib.get_camera_model_at(0, 2**31), ValueError),
            ("connect_camera_by_model(bytes)", lambda: lib.connect_camera_by_model(b"Sim One"), TypeError),
            ("connect_camera_by_model(NUL)", lambda: lib.connect_camera_by_model("Sim\0One"), ValueError),
            ("set_save_path(bytes)", lambda: lib.set_save_path(b"/tmp"), TypeError),
            ("set_save_path(42)", lambda: lib.set_save_path(42), TypeError),
            ("wait_for_downloads(True)", lambda: lib.wait_for_downloads(True), TypeError),
            ("wait_for_downloads(1, '15')", lambda: lib.wait_for_downloads(1, "15"), TypeError),
            ("wait_for_downloads(1, -1)", lambda: lib.wait_for_downloads(1, -1), ValueError),
            ("wait_for_downloads(1, nan)", lambda: lib.wait_for_downloads(1, float("nan")), ValueError),
            ("set_debug_listener('print')", lambda: lib.set_debug_listener("print"), TypeError),
        ]
        for name, call, error in cases:
            with self.subTest(name), self.assertRaises(error):
                call()
        self.assertEqual(lib.raw.called, [])
        self.assertFalse(lib.set_iso(2**32 - 1))  # in range for C; the library refuses it itself
        self.assertEqual(lib.raw.called, ["Sony_SetIso"])

    def test_camera_arguments(self):
        for kwargs, error in [({"model": ""}, ValueError), ({"model": 1}, TypeError),
                              ({"save_dir": b"photos"}, TypeError), ({"save_dir": ""}, ValueError),
                              ({"lib": "libtessarin.so"}, TypeError)]:
            with self.subTest(**kwargs), self.assertRaises(error):
                tessarin.Camera(**kwargs)
        lib = self.recording_library()
        with tessarin.Camera(lib=lib) as cam:
            before = list(lib.raw.called)
            cases = [
                ("set_iso(True)", lambda: cam.set_iso(True), TypeError),
                ("set_iso('800')", lambda: cam.set_iso("800"), TypeError),
                ("set_iso(800.5)", lambda: cam.set_iso(800.5), TypeError),
                ("set_iso(0)", lambda: cam.set_iso(0), ValueError),
                ("set_iso(ISO_MAX+1)", lambda: cam.set_iso(tessarin.ISO_MAX + 1), ValueError),
                ("set_iso(2**32+5)", lambda: cam.set_iso(2**32 + 5), ValueError),
                ("set_focus_mode(OTHER)", lambda: cam.set_focus_mode(tessarin.FocusMode.OTHER), ValueError),
                ("set_focus_mode(True)", lambda: cam.set_focus_mode(True), TypeError),
                ("set_focus_mode('af')", lambda: cam.set_focus_mode("af"), TypeError),
                ("set_save_path(bytes)", lambda: cam.set_save_path(b"/tmp"), TypeError),
                ("shoot(timeout=-1)", lambda: cam.shoot(timeout=-1), ValueError),
                ("wait_for_downloads(-1)", lambda: cam.wait_for_downloads(-1), ValueError),
                ("wait_for_downloads(1, None)", lambda: cam.wait_for_downloads(1, None), TypeError),
            ]
            for name, call, error in cases:
                with self.subTest(name), self.assertRaises(error):
                    call()
            self.assertEqual(lib.raw.called, before)
        # Outside the block too, the argument is judged first.
        with self.assertRaises(TypeError):
            cam.set_iso("800")


class CameraTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = os.path.join(self._tmp.name, "fotos ü 日本")

    def test_shots_land_in_a_non_ascii_folder_and_their_events_name_them(self):
        with tessarin.TraceCapture() as trace:
            with tessarin.Camera(save_dir=self.folder) as cam:
                self.assertTrue(cam.connected)
                first = cam.shoot(wait=True)
                second = cam.shoot_mf(wait=True)
                self.assertEqual((cam.captured_count, cam.download_count), (2, 2))
            self.assertFalse(tessarin.library().is_connected())
        names = sorted(os.listdir(self.folder))
        self.assertEqual([first, second], [os.path.join(self.folder, n) for n in names])
        self.assertIn(_trace.CONNECTED, trace.lines())
        for name in names:
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(2), b"\xff\xd8")

    def test_reads_and_confirmed_writes(self):
        with tessarin.Camera(model="Sim Ω 📷") as cam:
            self.assertEqual((cam.iso_raw, cam.focus_mode, cam.aperture_raw), (800, tessarin.FocusMode.MANUAL, 560))
            self.assertIs(type(cam.focus_mode), tessarin.FocusMode)
            cam.set_iso(tessarin.ISO_MAX)
            self.assertEqual(cam.iso_raw, tessarin.ISO_MAX)
            cam.set_focus_mode(tessarin.FocusMode.AUTO)
            self.assertEqual(cam.focus_mode, tessarin.FOCUS_AUTO)
            cam.focus_pulse()
            # The simulated camera keeps its values for the rest of the process: put them back.
            cam.set_iso(800)
            cam.set_focus_mode(tessarin.FocusMode.MANUAL)

    def test_failed_connect_raises_and_releases(self):
        with self.assertRaisesRegex(tessarin.NoSuchModelError, "no camera of model 'sim one'") as raised:
            with tessarin.Camera(model="sim one"):
                self.fail("entered")
        self.assertEqual(raised.exception.reason, "no_such_camera")
        with self.assertRaisesRegex(tessarin.NoSuchSerialError, r"no camera with serial 'X' \(found: \w+, \w+\)"):
            with tessarin.Camera(serial="X"):
                self.fail("entered")
        self.assertEqual(tessarin.library().get_camera_count(), -1)  # released again
        with tessarin.Camera() as cam:  # and the process's one slot is free again
            self.assertTrue(cam.connected)

    def test_outside_the_block_every_call_says_not_connected(self):
        cam = tessarin.Camera()
        calls = [cam.shoot, cam.shoot_mf, cam.focus_pulse, lambda: cam.set_iso(800), lambda: cam.iso_raw,
                 lambda: cam.set_save_path(self.folder), cam.wait_for_downloads]
        for when in ("before", "after"):
            for call in calls:
                with self.subTest(when=when), self.assertRaises(tessarin.NotConnectedError) as raised:
                    call()
                self.assertEqual(str(raised.exception), "not connected: use the Camera inside its with block")
            with cam:
                pass
        self.assertFalse(cam.connected)

    def test_a_second_camera_fails_at_once_and_leaves_the_first_alone(self):
        with tessarin.Camera(save_dir=self.folder) as first:
            for second in (tessarin.Camera(), first):
                with self.subTest(second=second is first):
                    start = time.monotonic()
                    with self.assertRaisesRegex(tessarin.CameraInUseError, "already open"):
                        with second:
                            self.fail("entered")
                    self.assertLess(time.monotonic() - start, 1.0)  # no connect attempt
            self.assertTrue(first.connected)
            self.assertTrue(first.shoot_mf(wait=True))


# A child process with a scenario of its own; `body` runs with `cam` open unless it opens its own.
CHILD = """
import json, os, sys, time, tessarin
folder = sys.argv[1]
def report(**values):
    print(json.dumps(values))
def wait_until(condition, what, timeout=60):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            sys.exit("waited %d s for %s" % (timeout, what))
        time.sleep(0.02)
try:
{body}
except tessarin.TessarinError as e:
    report(error=type(e).__name__, message=str(e))
"""

SLOW_DOWNLOAD = {"cameras": [{}], "timing": {"connect_ms": 10, "capture_ms": 5, "download_ms": 400}}


def run_child(scenario, body):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scenario.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        env = dict(os.environ, TESSARIN_SIM_SCENARIO=path, PYTHONPATH=PACKAGE_ROOT)
        code = CHILD.format(body=textwrap.indent(textwrap.dedent(body), "    "))
        step = "the child script starting %r" % textwrap.dedent(body).strip().splitlines()[0]
        done = run_bounded([sys.executable, "-c", code, os.path.join(tmp, "photos")], step, 120, env=env)
        if done.returncode != 0 or not done.stdout.strip():
            raise AssertionError("child failed (%d):\n%s%s" % (done.returncode, done.stdout, done.stderr))
        return [json.loads(line) for line in done.stdout.splitlines()]


class WaitTest(unittest.TestCase):
    """Downloads that come after the shot returned (400 ms after the capture, a 35 ms shot)."""

    def test_the_counting_wait_counts_from_the_shot(self):
        out = run_child(SLOW_DOWNLOAD, """
            with tessarin.Camera(save_dir=folder) as cam:
                for shot in (1, 2):
                    cam.shoot_mf()
                    report(waited=cam.wait_for_downloads(1, timeout=15), count=cam.download_count,
                           files=len(os.listdir(folder)))
                # No shot since the last wait: from the call, and nothing comes.
                report(waited=cam.wait_for_downloads(1, timeout=0.6), count=cam.download_count,
                       files=len(os.listdir(folder)))
        """)
        self.assertEqual(out, [{"waited": True, "count": 1, "files": 1}, {"waited": True, "count": 2, "files": 2},
                               {"waited": False, "count": 2, "files": 2}])

    def test_a_shot_waits_for_its_own_download_not_an_earlier_one(self):
        out = run_child(SLOW_DOWNLOAD, """
            with tessarin.Camera(save_dir=folder) as cam:
                cam.shoot_mf()  # not waited for: its download comes during the next shot's wait
                report(file=os.path.basename(cam.shoot_mf(wait=True)), count=cam.download_count)
                try:
                    cam.shoot_mf(wait=True, timeout=0.05)
                except tessarin.DownloadTimeoutError as e:
                    report(timeout=str(e))
                # The timed-out shot's download comes late and is not taken for this one.
                report(file=os.path.basename(cam.shoot_mf(wait=True)), count=cam.download_count)
        """)
        self.assertEqual(out, [{"file": "TSIM0002.JPG", "count": 2},
                               {"timeout": "no download of the shot within 0.05 s"},
                               {"file": "TSIM0004.JPG", "count": 4}])

    def test_a_failed_transfer_ends_its_shot_at_once_and_the_next_shot_gets_its_own_file(self):
        # The save folder is gone when the first shot's file is written: the camera reports the transfer
        # failed. The wait allowed is far longer than the child's bound, so only that report can end it.
        out = run_child(SLOW_DOWNLOAD, """
            with tessarin.Camera(save_dir=folder) as cam:
                os.rmdir(folder)
                try:
                    cam.shoot_mf(wait=True, timeout=600)
                except tessarin.TransferError as e:
                    report(error=str(e), code=e.sdk_code)
                cam.set_save_path(folder)
                report(file=os.path.basename(cam.shoot_mf(wait=True)))
                kinds = [e.kind.name for e in cam.events()]
                report(transfer_errors=kinds.count("TRANSFER_ERROR"), downloads=kinds.count("DOWNLOAD_COMPLETED"))
        """)
        self.assertEqual(out, [{"error": "the camera could not transfer the shot's file (SDK code 0x00020027)",
                                "code": 0x20027},
                               {"file": "TSIM0001.JPG"},
                               {"transfer_errors": 1, "downloads": 1}])

    def test_a_download_notice_without_a_file_before_the_shot_is_not_its_download(self):
        scenario = dict(SLOW_DOWNLOAD, script=[{"at_ms": 0, "kind": "Download", "null_file": True}])
        out = run_child(scenario, """
            with tessarin.Camera(save_dir=folder) as cam:
                report(file=os.path.basename(cam.shoot_mf(wait=True)), count=cam.download_count)
        """)
        self.assertEqual(out, [{"file": "TSIM0001.JPG", "count": 2}])


OPEN_AND = """
    with tessarin.Camera(save_dir=folder) as cam:
        {}
        {}
        report(done=True)
"""
SETTLE = "time.sleep(0.8)"
LINK_DOWN = "wait_until(lambda: not cam.connected, 'the camera to report the link lost')"


class FaultsTest(unittest.TestCase):
    """Each fault is reported as the kind of error the public interface lets us tell apart."""

    def test_each_fault_has_its_own_error(self):
        one = {"timing": {"connect_ms": 10, "capture_ms": 5, "download_ms": 20, "property_ms": 10}}
        # Up before Connect returns, so that the notice 300 ms later comes after the connect, however slow.
        up = {"timing": {"connect_before_return": True}}
        link_lost = "^not connected: the camera reported the link lost"
        cases = [
            ("link lost, then a shot", dict(up, script=[{"at_ms": 300, "kind": "Disconnected"}]),
             OPEN_AND.format(LINK_DOWN, "cam.shoot()"), "LinkLostError", link_lost),
            ("SDK error, then a read", dict(up, script=[{"at_ms": 300, "kind": "Error"}]),
             OPEN_AND.format(LINK_DOWN, "cam.iso_raw"), "LinkLostError", link_lost),
            # the link goes during the shot's focus wait (or, slower, before it), then the SDK refuses the release
            ("link lost during a refused shot", dict(up, script=[{"at_ms": 300, "kind": "Disconnected"}],
                                                    faults=[{"op": "SendCommand", "sticky": True}]),
             OPEN_AND.format("pass", "cam.shoot()"), "LinkLostError", link_lost),
            ("shot refused", dict(one, faults=[{"op": "SendCommand", "sticky": True}]),
             OPEN_AND.format(SETTLE, "cam.shoot_mf()"), "RefusedError",
             r"^the camera refused the shot \(SDK code 0x00008402\)$"),
            ("write refused", dict(one, faults=[{"op": "SetDeviceProperty"}]),
             OPEN_AND.format(SETTLE, "cam.set_iso(800)"), "RefusedError",
             r"^the camera refused ISO 800 \(SDK code 0x00008402\) \(it reports 100\)"),
            ("write not confirmed", dict(one, timing={"connect_ms": 10, "property_ms": -1}),
             OPEN_AND.format(SETTLE, "cam.set_iso(800)"), "CameraTimeoutError",
             r"^the camera did not confirm ISO 800 within \d+\.\d s \(it reports 100\)"),
            ("download never comes", dict(one, timing={"connect_ms": 10, "download_ms": 60000}),
             OPEN_AND.format(SETTLE, "cam.shoot_mf(wait=True, timeout=0.2)"), "DownloadTimeoutError",
             "^no download of the shot within 0.2 s$"),
            ("SDK does not start", dict(one, faults=[{"op": "Init"}]),
             OPEN_AND.format(SETTLE, ""), "RefusedError", "^the camera SDK could not be initialised$"),
            ("Connect refused", dict(one, faults=[{"op": "Connect"}]),
             OPEN_AND.format(SETTLE, ""), "RefusedError",
             r"^cannot connect: the camera SDK refused the connection \(SDK code 0x00008402\)$"),
            ("no camera", dict(one, cameras=[]),
             OPEN_AND.format(SETTLE, ""), "NoCameraError", "^cannot connect: no camera found$"),
            ("no such model", dict(one, cameras=[{"model": "Sim One"}]),
             "with tessarin.Camera(model='Sim Two'): pass", "NoSuchModelError",
             r"^cannot connect: no camera of model 'Sim Two' \(found: Sim One\)$"),
            ("connection not confirmed", dict(one, timing={"connect_ms": 8000}),
             OPEN_AND.format(SETTLE, ""), "CameraTimeoutError",
             r"^cannot connect: the camera did not confirm the connection within \d+\.\d s$"),
        ]
        for name, scenario, body, error, message in cases:
            with self.subTest(name):
                out = run_child(scenario, body)
                self.assertEqual(len(out), 1, out)
                self.assertEqual(out[0].get("error"), error, out)
                self.assertRegex(out[0]["message"], message)

    def test_the_link_coming_back_makes_the_camera_usable_again(self):
        scenario = {"timing": {"connect_before_return": True},
                    "script": [{"at_ms": 200, "kind": "Disconnected"}, {"at_ms": 2000, "kind": "Connected"}]}
        out = run_child(scenario, """
            with tessarin.Camera(save_dir=folder) as cam:
                wait_until(lambda: not cam.connected, "the camera to report the link lost")
                try:
                    cam.focus_pulse()
                except tessarin.LinkLostError:
                    report(lost=True)
                wait_until(lambda: cam.connected, "the camera to report the link back")
                cam.focus_pulse()
                report(back=cam.connected)
        """)
        self.assertEqual(out, [{"lost": True}, {"back": True}])


class InstallTest(unittest.TestCase):
    """The package as pip and cmake --install put it, used from outside the source tree."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name

    def run_installed(self, site, code):
        """Runs `code` with only `site` on the path and no TESSARIN_LIBRARY, in an empty folder."""
        env = {k: v for k, v in os.environ.items() if k not in ("TESSARIN_LIBRARY", "PYTHONPATH")}
        env["PYTHONPATH"] = site
        work = os.path.join(self.tmp, "work")
        os.makedirs(work, exist_ok=True)
        done = run_bounded([sys.executable, "-c", code], "the installed package", 120, env=env, cwd=work)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout.strip()

    def test_pip_installs_the_package_without_an_index(self):
        if importlib.util.find_spec("pip") is None:
            self.skipTest("pip is not installed for %s" % sys.executable)
        target = os.path.join(self.tmp, "site")
        done = run_bounded([sys.executable, "-m", "pip", "install", "--no-index", "--no-cache-dir",
                            "--disable-pip-version-check", "--target", target, PACKAGE_ROOT], "pip install", 300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = self.run_installed(target, "import tessarin, importlib.metadata as m; "
                                         "print(tessarin.__file__, m.version('tessarin'), tessarin.__version__)")
        where, dist_version, version = out.split()
        self.assertTrue(where.startswith(target), where)
        self.assertEqual((dist_version, version), (os.environ["TESSARIN_VERSION"],) * 2)
        self.assertTrue(os.path.exists(os.path.join(target, "tessarin", "py.typed")))

    def test_cmake_install_puts_the_package_beside_the_library(self):
        prefix = os.path.join(self.tmp, "prefix")
        done = run_bounded([os.environ["TESSARIN_CMAKE"], "--install", os.environ["TESSARIN_BUILD_DIR"],
                            "--prefix", prefix], "cmake --install", 300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        site = os.path.join(prefix, "lib", "python3", "site-packages")
        out = self.run_installed(site, textwrap.dedent("""
            import os, tessarin
            with tessarin.Camera(save_dir="photos") as cam:
                print(os.path.realpath(tessarin.library().raw._name), os.path.basename(cam.shoot_mf(wait=True)))
        """))
        library, photo = out.split()
        self.assertEqual(os.path.dirname(library), os.path.realpath(os.path.join(prefix, "lib")))
        self.assertEqual(photo, "TSIM0001.JPG")

    def test_versions_agree(self):
        with open(os.path.join(PACKAGE_ROOT, "pyproject.toml"), encoding="utf-8") as f:
            declared = re.search(r'^version = "([^"]+)"', f.read(), re.M).group(1)
        self.assertEqual((declared, tessarin.__version__), (os.environ["TESSARIN_VERSION"],) * 2)


if __name__ == "__main__":
    unittest.main()
