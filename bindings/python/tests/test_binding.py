"""The Python binding against the shipped library and the simulated camera.

TESSARIN_LIBRARY names the library, TESSARIN_HEADER the public header, and
TESSARIN_SIM_SCENARIO the scenario (fast.json here: two cameras, short delays).
"""
import ctypes
import os
import re
import tempfile
import unittest

import tessarin
from tessarin import _library

C_TYPES = {"bool": ctypes.c_bool, "void": None, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
           "TessarinChar*": _library.TString, "constTessarinChar*": _library.TString}


def header_prototypes():
    """{name: (restype, [argtypes])} read from tessarin.h."""
    with open(os.environ["TESSARIN_HEADER"], encoding="utf-8") as f:
        text = f.read()
    out = {}
    for ret, name, params in re.findall(r"TESSARIN_API\s+(\w+)\s+TESSARIN_CALL\s+(Sony_\w+)\(([^)]*)\)", text):
        args = []
        for param in params.split(","):
            param = param.strip()
            if param in ("", "void"):
                continue
            ctype = re.sub(r"\s+", "", re.sub(r"\w+$", "", param))  # drop the parameter name
            args.append(C_TYPES[ctype])
        out[name] = (C_TYPES[ret], args)
    return out


class PrototypeTest(unittest.TestCase):
    def test_every_exported_function_is_declared_as_the_header_says(self):
        expected = header_prototypes()
        self.assertEqual(len(expected), 22)
        self.assertEqual(_library.PROTOTYPES, expected)
        raw = tessarin.library().raw
        for name, (restype, argtypes) in expected.items():
            with self.subTest(name):
                self.assertEqual(getattr(raw, name).restype, restype)
                self.assertEqual(getattr(raw, name).argtypes, argtypes)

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
        self.assertFalse(self.lib.connect_camera_by_model(""))

    def test_wait_for_downloads_gives_up_after_the_timeout(self):
        self.assertTrue(self.lib.initialize())
        self.assertTrue(self.lib.connect_first_camera())
        self.assertFalse(self.lib.wait_for_downloads(1, timeout=0.2))


class CameraTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.folder = os.path.join(self._tmp.name, "fotos ü 日本")

    def test_shots_land_in_a_non_ascii_folder_and_the_trace_names_them(self):
        with tessarin.TraceCapture() as trace:
            with tessarin.Camera(save_dir=self.folder) as cam:
                self.assertTrue(cam.connected)
                cam.shoot()
                cam.shoot(manual_focus=True)
                self.assertTrue(cam.wait_for_downloads(2, timeout=15))
                self.assertEqual((cam.captured_count, cam.download_count), (2, 2))
            self.assertFalse(tessarin.library().is_connected())
        names = sorted(os.listdir(self.folder))
        self.assertEqual(len(names), 2)
        self.assertEqual(sorted(trace.downloads()), [os.path.join(self.folder, n) for n in names])
        self.assertIn("SONY: camera connected", trace.lines())
        for name in names:
            with open(os.path.join(self.folder, name), "rb") as f:
                self.assertEqual(f.read(2), b"\xff\xd8")

    def test_reads_and_confirmed_writes(self):
        with tessarin.Camera(model="Sim Ω 📷") as cam:
            self.assertEqual((cam.iso_raw, cam.focus_mode, cam.aperture_raw), (800, tessarin.FOCUS_MANUAL, 560))
            cam.set_iso(0xFFFFFE)
            self.assertEqual(cam.iso_raw, 0xFFFFFE)
            cam.set_focus_mode(tessarin.FOCUS_AUTO)
            self.assertEqual(cam.focus_mode, tessarin.FOCUS_AUTO)
            cam.focus_pulse()
            for bad in (0, 0xFFFFFF, -1):
                with self.subTest(iso=bad), self.assertRaises(ValueError):
                    cam.set_iso(bad)
            with self.assertRaises(ValueError):
                cam.set_focus_mode(tessarin.FOCUS_OTHER)

    def test_failed_connect_raises_and_releases(self):
        with self.assertRaisesRegex(tessarin.TessarinError, "no camera of model 'sim one'"):
            with tessarin.Camera(model="sim one"):
                self.fail("entered")
        self.assertEqual(tessarin.library().get_camera_count(), -1)  # released again


if __name__ == "__main__":
    unittest.main()
