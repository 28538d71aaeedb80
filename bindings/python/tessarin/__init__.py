"""Python binding of Tessarin, the camera remote-control library (ctypes, standard library only).

    import tessarin
    with tessarin.Camera(save_dir="photos") as cam:
        cam.shoot()
        cam.wait_for_downloads(1, timeout=15)

`Library` is the 22 functions one to one, with exact C types; `Camera` is a
context manager over one connection; `TraceCapture` collects the library's
trace lines (Linux). The library is found through TESSARIN_LIBRARY, beside this
package, in a build folder of the source tree, or by the system loader.
"""
import atexit
import ctypes
import os
import threading
import time

from . import _library
from ._library import IS_WINDOWS, LibraryNotFoundError

__all__ = ["Library", "Camera", "TraceCapture", "TessarinError", "LibraryNotFoundError", "library",
           "FOCUS_MANUAL", "FOCUS_AUTO", "FOCUS_OTHER"]

FOCUS_MANUAL = 0
FOCUS_AUTO = 1
FOCUS_OTHER = 2  # reads only

ISO_MAX = 0xFFFFFE
MODEL_BUFFER = 256


class TessarinError(RuntimeError):
    """The camera or its SDK refused, or did not answer in time."""


class Library:
    """The exported functions, named in Python style. Results are the library's own:
    booleans, and integers where -1 means failed."""

    def __init__(self, path=None):
        self.raw = _library.declare(_library.find_and_load(path))
        self._listener = None
        self._listener_lock = threading.Lock()

    # Lifecycle
    def initialize(self):
        return self.raw.Sony_Initialize()

    def release(self):
        self.raw.Sony_Release()

    # Discovery
    def get_camera_count(self):
        return self.raw.Sony_GetCameraCount()

    def get_camera_model_at(self, index, length=MODEL_BUFFER):
        """The model name at `index`, or None when the call fails."""
        buffer = (_library.TChar * max(length, 1))()
        if not self.raw.Sony_GetCameraModelAt(index, buffer, length):
            return None
        return _library.from_tchars(buffer)

    def camera_models(self):
        """[(position, model or None)] for the cameras attached now; raises when they cannot be listed."""
        count = self.get_camera_count()
        if count < 0:
            raise TessarinError("the camera SDK could not list the cameras (is it initialised?)")
        return [(i, self.get_camera_model_at(i)) for i in range(count)]

    # Connection
    def connect_first_camera(self):
        return self.raw.Sony_ConnectFirstCamera()

    def connect_camera_by_model(self, model):
        arg, _keep = _library.tstring_arg(model)
        return self.raw.Sony_ConnectCameraByModel(arg)

    def disconnect(self):
        self.raw.Sony_Disconnect()

    def is_connected(self):
        return self.raw.Sony_IsConnected()

    def set_save_path(self, path):
        arg, _keep = _library.tstring_arg(os.fspath(path))
        return self.raw.Sony_SetSavePath(arg)

    # Property reads: raw values, -1 when failed
    def get_aperture_raw(self):
        return self.raw.Sony_GetApertureRaw()

    def get_shutter_speed_raw(self):
        return self.raw.Sony_GetShutterSpeedRaw()

    def get_iso_raw(self):
        return self.raw.Sony_GetIsoRaw()

    def get_focus_mode(self):
        return self.raw.Sony_GetFocusMode()

    # Confirmed writes
    def set_iso(self, iso):
        return self.raw.Sony_SetIso(iso)

    def set_focus_mode(self, mode):
        return self.raw.Sony_SetFocusMode(mode)

    # Actions
    def shoot(self):
        return self.raw.Sony_Shoot()

    def shoot_mf(self):
        return self.raw.Sony_ShootMF()

    def auto_focus_pulse(self):
        return self.raw.Sony_AutoFocusPulse()

    # Counters
    def get_captured_count(self):
        return self.raw.Sony_GetCapturedCount()

    def reset_captured_count(self):
        self.raw.Sony_ResetCapturedCount()

    def get_download_count(self):
        return self.raw.Sony_GetDownloadCount()

    def reset_download_count(self):
        self.raw.Sony_ResetDownloadCount()

    def wait_for_downloads(self, n, timeout=15.0, poll=0.02):
        """True once the download counter reaches n; False when `timeout` seconds pass first."""
        deadline = time.monotonic() + timeout
        while self.get_download_count() < n:
            if time.monotonic() >= deadline:
                return False
            time.sleep(poll)
        return True

    # Trace (Linux; on Windows the trace goes to the debugger-output channel)
    def set_debug_listener(self, listener):
        """Calls listener(piece: str) for every trace piece, on SDK threads; None detaches.
        Once this returns, the previous listener is not running and will not be called again."""
        if IS_WINDOWS:
            raise NotImplementedError("on Windows the trace goes to the debugger-output channel")
        with self._listener_lock:
            if listener is None:
                self.raw.Tessarin_SetDebugListener(_library.LISTENER(), None)  # null
                self._listener = None
                return

            def on_piece(piece, _context):
                try:
                    listener(_library.from_tstring(piece))
                except Exception:  # nothing may unwind into the library
                    pass

            callback = _library.LISTENER(on_piece)
            self.raw.Tessarin_SetDebugListener(callback, None)
            self._listener = callback  # ctypes frees the thunk with its last reference


_default = None
_default_lock = threading.Lock()


def library(path=None):
    """The process's one Library (the native library's state is process-wide anyway)."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library(path)
            atexit.register(_detach_at_exit, _default)
        return _default


def _detach_at_exit(lib):
    # SDK threads must not call into an interpreter that is shutting down.
    if not IS_WINDOWS and lib._listener is not None:
        lib.set_debug_listener(None)
    lib.release()


class TraceCapture:
    """Collects the trace while in scope:

        with tessarin.TraceCapture() as trace:
            ...
        trace.lines()  # ["SONY: camera connected", ...]
    """

    def __init__(self, lib=None, echo=None):
        self._lib = lib or library()
        self._echo = echo
        self._lock = threading.Lock()
        self._pieces = []

    def __enter__(self):
        self._lib.set_debug_listener(self._add)
        return self

    def __exit__(self, *exc):
        self._lib.set_debug_listener(None)
        return False

    def _add(self, piece):
        with self._lock:
            self._pieces.append(piece)
        if self._echo is not None:
            self._echo(piece)

    @property
    def text(self):
        with self._lock:
            return "".join(self._pieces)

    def lines(self):
        return [line for line in self.text.split("\n") if line]

    def downloads(self):
        """File names the trace reported as downloaded."""
        prefix = "SONY DOWNLOAD COMPLETE: "
        return [line[len(prefix):] for line in self.lines() if line.startswith(prefix)]


class Camera:
    """One connection: initialise, connect (first camera, or the first of `model`),
    point downloads at `save_dir` when given; disconnect and release on exit."""

    def __init__(self, model=None, save_dir=None, lib=None):
        self.model = model
        self.save_dir = save_dir
        self.lib = lib or library()

    def __enter__(self):
        if not self.lib.initialize():
            raise TessarinError("the camera SDK could not be initialised")
        try:
            ok = self.lib.connect_camera_by_model(self.model) if self.model else self.lib.connect_first_camera()
            if not ok:
                raise TessarinError(self._connect_fault())
            if self.save_dir is not None:
                self.set_save_path(self.save_dir)
        except BaseException:
            self.lib.release()
            raise
        return self

    def __exit__(self, *exc):
        self.lib.disconnect()
        self.lib.release()
        return False

    def _connect_fault(self):
        count = self.lib.get_camera_count()
        if count == 0:
            return "cannot connect: no camera found"
        if self.model and count > 0:
            models = [m for _, m in self.lib.camera_models()]
            if self.model not in models:
                return "cannot connect: no camera of model %r (found: %s)" % (self.model, ", ".join(map(str, models)))
        return "cannot connect: the camera did not confirm the connection"

    def set_save_path(self, path):
        """Creates the folder when missing and points downloads at its absolute path."""
        folder = os.path.abspath(os.fspath(path))
        os.makedirs(folder, exist_ok=True)
        if not self.lib.set_save_path(folder):
            raise TessarinError("the camera refused the save folder %r" % folder)
        self.save_dir = folder
        return folder

    @property
    def connected(self):
        return self.lib.is_connected()

    # Raw readings; None when the camera did not answer.
    @property
    def aperture_raw(self):
        return _value(self.lib.get_aperture_raw())

    @property
    def shutter_speed_raw(self):
        return _value(self.lib.get_shutter_speed_raw())

    @property
    def iso_raw(self):
        return _value(self.lib.get_iso_raw())

    @property
    def focus_mode(self):
        """FOCUS_MANUAL, FOCUS_AUTO or FOCUS_OTHER; None when the camera did not answer."""
        return _value(self.lib.get_focus_mode())

    def set_iso(self, iso):
        if not 0 < iso <= ISO_MAX:
            raise ValueError("ISO must be from 1 to %d" % ISO_MAX)
        if not self.lib.set_iso(iso):
            raise TessarinError("the camera did not confirm ISO %d (it reports %s)" % (iso, self.iso_raw))

    def set_focus_mode(self, mode):
        if mode not in (FOCUS_MANUAL, FOCUS_AUTO):
            raise ValueError("focus mode must be FOCUS_MANUAL or FOCUS_AUTO")
        if not self.lib.set_focus_mode(mode):
            raise TessarinError("the camera did not confirm focus mode %d (it reports %s)" % (mode, self.focus_mode))

    def shoot(self, manual_focus=False):
        """Takes a picture (about 1.5 s with the half-press, 35 ms without). The download comes later."""
        if not (self.lib.shoot_mf() if manual_focus else self.lib.shoot()):
            raise TessarinError("the camera refused the shot")

    def focus_pulse(self):
        if not self.lib.auto_focus_pulse():
            raise TessarinError("the camera refused the autofocus pulse")

    @property
    def captured_count(self):
        return self.lib.get_captured_count()

    @property
    def download_count(self):
        return self.lib.get_download_count()

    def wait_for_downloads(self, n, timeout=15.0):
        """True once n downloads were counted since connecting; False after `timeout` seconds."""
        return self.lib.wait_for_downloads(n, timeout)


def _value(raw):
    return None if raw == -1 else raw
