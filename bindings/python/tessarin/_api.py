"""Library (the exported functions one to one), the process's shared instance, and TraceCapture."""
import atexit
import ctypes
import os
import threading
import time
from typing import Any, Callable, List, Optional, Tuple

from . import _checks, _events, _library, _trace
from ._errors import RefusedError, with_reason

MODEL_BUFFER = 256


class Library:
    """The library's exported functions, named in Python style, with the library's own results: booleans, and
    integers where -1 means failed. Arguments are checked first (TypeError, ValueError), so that no value is
    converted or cut to fit a C type; what the library itself refuses (ISO 0, an empty model) comes back as its
    failure result. `raw` is the ctypes library with every function declared."""

    def __init__(self, path: Optional[str] = None) -> None:
        """Loads the library from `path`, else as find_and_load() looks for it (LibraryNotFoundError)."""
        if path is not None:
            path = _checks.path("path", path)
        self.raw: ctypes.CDLL = _library.declare(_library.find_and_load(path))
        self._hub = _trace.hub_of(self.raw) if _library.has_listener(self.raw) else None
        self._events = _events.hub_of(self.raw)
        self._listener: Optional[Callable[[str], None]] = None
        self._event_listener: Optional[Callable[[_events.CameraEvent], None]] = None
        self._listener_lock = threading.Lock()

    # Lifecycle
    def initialize(self) -> bool:
        """Sony_Initialize: starts the camera SDK; True when it runs (at once when it already did)."""
        return self.raw.Sony_Initialize()

    def release(self) -> None:
        """Sony_Release: disconnects and shuts the SDK down; safe in any state."""
        self.raw.Sony_Release()

    # Discovery
    def get_camera_count(self) -> int:
        """Sony_GetCameraCount: the cameras attached, -1 when the SDK is not initialised or could not list."""
        return self.raw.Sony_GetCameraCount()

    def get_camera_model_at(self, index: int, length: int = MODEL_BUFFER) -> Optional[str]:
        """Sony_GetCameraModelAt: the model at position `index`, cut to `length` - 1 characters; None when the
        call fails (not initialised, no camera there, `index` < 0 or `length` < 1)."""
        index = _checks.integer("index", index, _checks.INT32_MIN, _checks.INT32_MAX)
        length = _checks.integer("length", length, _checks.INT32_MIN, _checks.INT32_MAX)
        buffer = (_library.TChar * max(length, 1))()
        if not self.raw.Sony_GetCameraModelAt(index, buffer, length):
            return None
        return _library.from_tchars(buffer)

    def camera_models(self) -> List[Tuple[int, Optional[str]]]:
        """[(position, model or None)] for the cameras attached now; RefusedError when they cannot be listed."""
        count = self.get_camera_count()
        if count < 0:
            raise RefusedError("the camera SDK could not list the cameras (is it initialised?)")
        return [(i, self.get_camera_model_at(i)) for i in range(count)]

    def get_camera_serial_at(self, index: int, length: int = MODEL_BUFFER) -> Optional[str]:
        """Tessarin_GetCameraSerialAt: the serial number at position `index` as text (printable ASCII as it is,
        other bytes as upper-case hex), cut to `length` - 1 characters; None when the call fails or the camera
        reports none."""
        index = _checks.integer("index", index, _checks.INT32_MIN, _checks.INT32_MAX)
        length = _checks.integer("length", length, _checks.INT32_MIN, _checks.INT32_MAX)
        buffer = (_library.TChar * max(length, 1))()
        if not self._addition("Tessarin_GetCameraSerialAt")(index, buffer, length):
            return None
        return _library.from_tchars(buffer)

    def cameras(self) -> List[Tuple[int, Optional[str], Optional[str]]]:
        """[(position, model or None, serial or None)] for the cameras attached now; RefusedError when they
        cannot be listed."""
        count = self.get_camera_count()
        if count < 0:
            raise with_reason(RefusedError("the camera SDK could not list the cameras (is it initialised?)"),
                              self.last_failure())
        return [(i, self.get_camera_model_at(i), self.get_camera_serial_at(i)) for i in range(count)]

    # Connection
    def connect_first_camera(self) -> bool:
        """Sony_ConnectFirstCamera: True once the camera confirmed the connection (waits up to 5 s)."""
        return self.raw.Sony_ConnectFirstCamera()

    def connect_camera_by_model(self, model: str) -> bool:
        """Sony_ConnectCameraByModel: as connect_first_camera, for the first camera whose model is exactly
        `model` (an empty one fails)."""
        arg, _keep = _library.tstring_arg(_checks.text("model", model))
        return self.raw.Sony_ConnectCameraByModel(arg)

    def connect_camera_by_serial(self, serial: str) -> bool:
        """Tessarin_ConnectCameraBySerial: as connect_first_camera, for the first camera whose serial (as
        get_camera_serial_at gives it) is exactly `serial` (an empty one fails)."""
        arg, _keep = _library.tstring_arg(_checks.text("serial", serial))
        return self._addition("Tessarin_ConnectCameraBySerial")(arg)

    def disconnect(self) -> None:
        """Sony_Disconnect: closes the connection and sets both counters to 0; safe to repeat."""
        self.raw.Sony_Disconnect()

    def is_connected(self) -> bool:
        """Sony_IsConnected: whether the camera reports the connection as up now."""
        return self.raw.Sony_IsConnected()

    def set_save_path(self, path: _checks.PathArg) -> bool:
        """Sony_SetSavePath: points the live camera's downloads at folder `path` (pass an absolute one; the
        library neither creates nor checks it). True when the SDK accepted it."""
        arg, _keep = _library.tstring_arg(_checks.path("path", path, allow_empty=True))
        return self.raw.Sony_SetSavePath(arg)

    # Property reads: raw values, -1 when failed
    def get_aperture_raw(self) -> int:
        """Sony_GetApertureRaw: the aperture in the camera's encoding (f-number x 100), -1 when failed."""
        return self.raw.Sony_GetApertureRaw()

    def get_shutter_speed_raw(self) -> int:
        """Sony_GetShutterSpeedRaw: the shutter speed in the camera's encoding, -1 when failed."""
        return self.raw.Sony_GetShutterSpeedRaw()

    def get_iso_raw(self) -> int:
        """Sony_GetIsoRaw: the ISO value in the camera's encoding, -1 when failed."""
        return self.raw.Sony_GetIsoRaw()

    def get_focus_mode(self) -> int:
        """Sony_GetFocusMode: 0 manual, 1 autofocus, 2 anything else, -1 when failed."""
        return self.raw.Sony_GetFocusMode()

    # Confirmed writes
    def set_iso(self, iso: int) -> bool:
        """Sony_SetIso: writes `iso` (a 32-bit unsigned value; the library takes 1 to 16777214) and waits up to
        about 2 s for the camera to report it. True once it did."""
        return self.raw.Sony_SetIso(_checks.integer("iso", iso, 0, _checks.UINT32_MAX))

    def set_focus_mode(self, mode: int) -> bool:
        """Sony_SetFocusMode: writes `mode` (a 32-bit value; the library takes 0 manual and 1 autofocus) and
        waits up to about 2 s for the camera to report it. True once it did."""
        return self.raw.Sony_SetFocusMode(_checks.integer("mode", mode, _checks.INT32_MIN, _checks.INT32_MAX))

    # Actions
    def shoot(self) -> bool:
        """Sony_Shoot: a picture with an autofocus half-press (about 1.5 s). True when the SDK accepted it."""
        return self.raw.Sony_Shoot()

    def shoot_mf(self) -> bool:
        """Sony_ShootMF: a picture without a half-press (35 ms). True when the SDK accepted it."""
        return self.raw.Sony_ShootMF()

    def auto_focus_pulse(self) -> bool:
        """Sony_AutoFocusPulse: a 500 ms autofocus half-press without a picture."""
        return self.raw.Sony_AutoFocusPulse()

    # Counters
    def get_captured_count(self) -> int:
        """Sony_GetCapturedCount: captures the camera reported since the connect or the last reset."""
        return self.raw.Sony_GetCapturedCount()

    def reset_captured_count(self) -> None:
        """Sony_ResetCapturedCount: sets the capture counter to 0."""
        self.raw.Sony_ResetCapturedCount()

    def get_download_count(self) -> int:
        """Sony_GetDownloadCount: downloads the camera reported since the connect or the last reset."""
        return self.raw.Sony_GetDownloadCount()

    def reset_download_count(self) -> None:
        """Sony_ResetDownloadCount: sets the download counter to 0."""
        self.raw.Sony_ResetDownloadCount()

    def wait_for_downloads(self, n: int, timeout: float = 15.0, poll: float = 0.02) -> bool:
        """True once the download counter reads `n` or more (it counts from the connect or the last reset);
        False when `timeout` seconds pass first. Camera.wait_for_downloads counts from the shots instead."""
        n = _checks.integer("n", n, _checks.INT32_MIN, _checks.INT32_MAX)
        timeout = _checks.seconds("timeout", timeout)
        poll = _checks.seconds("poll", poll)
        deadline = time.monotonic() + timeout
        while self.get_download_count() < n:
            if time.monotonic() >= deadline:
                return False
            time.sleep(poll)
        return True

    # Why a call failed, for the calling thread
    def get_last_failure(self) -> int:
        """Tessarin_GetLastFailure: why this thread's last library call failed (a Failure), NONE after a success."""
        return self._addition("Tessarin_GetLastFailure")()

    def get_last_sdk_error(self) -> int:
        """Tessarin_GetLastSdkError: with Failure.SDK_REFUSED, the SDK's code of the call that refused; else 0."""
        return self._addition("Tessarin_GetLastSdkError")()

    def failure_name(self, failure: int) -> str:
        """Tessarin_FailureName: the reason's stable name ("sdk_refused", ...; "unknown" for another number)."""
        failure = _checks.integer("failure", failure, _checks.INT32_MIN, _checks.INT32_MAX)
        return self._addition("Tessarin_FailureName")(failure).decode("ascii")

    def last_failure(self) -> Tuple[Optional[str], int]:
        """(reason's name or None after a success, SDK code) of this thread's last library call, for errors."""
        failure = self.get_last_failure()
        if failure == _events.Failure.NONE:
            return None, 0
        return self.failure_name(failure), self.get_last_sdk_error()

    # Camera events, through Tessarin_SetEventListener
    def set_event_listener(self, listener: Optional[Callable[[_events.CameraEvent], None]]) -> None:
        """Calls listener(event) with a CameraEvent for every notification the library handles, on SDK threads,
        after the counters changed; None detaches. One listener at a time (Camera listens besides it). Once this
        returns, the previous listener is not running and will not be called again."""
        if listener is not None and not callable(listener):
            raise TypeError("listener must be callable or None, not %s" % type(listener).__name__)
        hub = self._event_hub()
        with self._listener_lock:
            if self._event_listener is not None:
                hub.unsubscribe(self._event_listener)
                self._event_listener = None
            if listener is not None:
                def wrapper(event: _events.CameraEvent) -> None:
                    listener(event)

                hub.subscribe(wrapper)
                self._event_listener = wrapper

    def _event_hub(self) -> _events.EventHub:
        if self._events is None:
            raise NotImplementedError("this Tessarin library has no Tessarin_SetEventListener (an older build)")
        return self._events

    def _addition(self, name: str) -> Any:
        fn = getattr(self.raw, name, None)
        if fn is None:
            raise NotImplementedError("this Tessarin library has no %s (an older build)" % name)
        return fn

    # Trace, through Tessarin_SetDebugListener (on Windows the debugger-output channel gets it too)
    def set_debug_listener(self, listener: Optional[Callable[[str], None]]) -> None:
        """Calls listener(piece) for every trace piece, on SDK threads; None detaches. One listener at a time
        (TraceCapture and Camera listen besides it). Once this returns, the previous listener is not running and
        will not be called again. Raises NotImplementedError with a library that lacks the listener."""
        if listener is not None and not callable(listener):
            raise TypeError("listener must be callable or None, not %s" % type(listener).__name__)
        hub = self._trace_hub()
        with self._listener_lock:
            if self._listener is not None:
                hub.unsubscribe(self._listener)
                self._listener = None
            if listener is not None:
                # A wrapper of our own, so that the same callable can be set again and removed by identity.
                def wrapper(piece: str) -> None:
                    listener(piece)

                hub.subscribe(wrapper)
                self._listener = wrapper

    def _trace_hub(self) -> _trace.TraceHub:
        if self._hub is None:
            raise NotImplementedError("this Tessarin library has no Tessarin_SetDebugListener (an older Windows build)")
        return self._hub


_default: Optional[Library] = None
_default_lock = threading.Lock()


def library(path: Optional[str] = None) -> Library:
    """The process's one Library, loaded on the first call (`path` counts only then); the library's state is
    process-wide anyway."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Library(path)
            atexit.register(_detach_at_exit, _default)
        return _default


def _detach_at_exit(lib: Library) -> None:
    # The trace hub detaches itself at exit too (see TraceHub.subscribe).
    lib.release()


class TraceCapture:
    """Collects the library's trace while in scope (NotImplementedError with a library that lacks the listener)::

        with tessarin.TraceCapture() as trace:
            ...
        trace.lines()      # ["SONY: camera connected", ...]

    `echo`, when given, is called with every piece as it arrives (on SDK threads). Captures may nest and
    run beside a Camera."""

    def __init__(self, lib: Optional[Library] = None, echo: Optional[Callable[[str], Any]] = None) -> None:
        """Captures the trace of `lib` (the process's Library by default)."""
        if lib is not None and not isinstance(lib, Library):
            raise TypeError("lib must be a Library, not %s" % type(lib).__name__)
        if echo is not None and not callable(echo):
            raise TypeError("echo must be callable or None, not %s" % type(echo).__name__)
        self._lib = lib or library()
        self._echo = echo
        self._lock = threading.Lock()
        self._pieces: List[str] = []

    def __enter__(self) -> "TraceCapture":
        """Starts collecting."""
        self._lib._trace_hub().subscribe(self._add)
        return self

    def __exit__(self, *exc: object) -> bool:
        """Stops collecting; what was collected stays readable."""
        self._lib._trace_hub().unsubscribe(self._add)
        return False

    def _add(self, piece: str) -> None:
        with self._lock:
            self._pieces.append(piece)
        if self._echo is not None:
            self._echo(piece)

    @property
    def text(self) -> str:
        """Everything collected, pieces joined."""
        with self._lock:
            return "".join(self._pieces)

    def lines(self) -> List[str]:
        """The complete lines collected, without their newline."""
        return [line for line in self.text.split("\n") if line]

