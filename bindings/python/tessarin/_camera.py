"""Camera: one connection as a context manager, with checked arguments, distinct errors and download waits."""
import collections
import enum
import os
import threading
import time
from typing import Callable, Deque, Iterator, Optional, Tuple

from . import _checks
from ._api import Library, library
from ._events import CameraEvent, EventKind
from ._errors import (CameraInUseError, CameraTimeoutError, DownloadTimeoutError, LinkLostError, NoCameraError,
                      NoSuchModelError, NoSuchSerialError, NotConnectedError, RefusedError, TessarinError,
                      TransferError, with_reason)


class FocusMode(enum.IntEnum):
    """Focus modes as the library numbers them. MANUAL and AUTO can be set; OTHER is only ever read."""

    MANUAL = 0
    AUTO = 1
    OTHER = 2


ISO_MAX = 0xFFFFFE
_POLL = 0.02
_EVENTS_KEPT = 4096

NOT_OPEN = "not connected: use the Camera inside its with block"
LINK_LOST = "not connected: the camera reported the link lost"

# The library holds one connection per process.
_open_lock = threading.Lock()
_open_camera: "Optional[Camera]" = None


def _code_text(code: int) -> str:
    return " (SDK code 0x%08X)" % code if code else ""


class _Press:
    """A shot waiting in line for its file; downloads and transfer errors come in the order of the shots."""

    def __init__(self, folder: Optional[str]) -> None:
        self.folder = folder
        self.end: Optional[Tuple[str, object]] = None  # ("file", path or None), ("transfer", code), ("lost", code)


class Camera:
    """One connection: on entry initialises the SDK, connects to the camera with `serial`, else the first of
    `model`, else the first camera and, when `save_dir` is given, creates that folder and points downloads at it;
    on exit disconnects and releases. Only one Camera can be open per process (CameraInUseError). Use it from one
    thread at a time.

    A method that needs the connection raises NotConnectedError outside the ``with`` block and LinkLostError
    while the camera reports the link lost. Errors after a failed library call carry its `reason` and
    `sdk_code`."""

    def __init__(self, model: Optional[str] = None, save_dir: Optional[_checks.PathArg] = None,
                 lib: Optional[Library] = None, *, serial: Optional[str] = None) -> None:
        """Nothing is called yet; arguments are checked now. Without `save_dir` the library's default folder
        stays, a Windows path. `model` and `serial` each choose the camera: give one at most."""
        if model is not None:
            model = _checks.text("model", model, allow_empty=False)
        if serial is not None:
            serial = _checks.text("serial", serial, allow_empty=False)
        if model is not None and serial is not None:
            raise ValueError("model and serial each choose the camera: give one")
        if save_dir is not None:
            save_dir = _checks.path("save_dir", save_dir)
        if lib is not None and not isinstance(lib, Library):
            raise TypeError("lib must be a Library, not %s" % type(lib).__name__)
        self.model = model
        self.serial = serial
        self.save_dir: Optional[str] = save_dir
        self.lib = lib or library()
        self._open = False
        # Shots in line for their files, oldest first, and every event since the connect (up to _EVENTS_KEPT).
        self._cond = threading.Condition()
        self._line: Deque[_Press] = collections.deque()
        self._events: Deque[CameraEvent] = collections.deque(maxlen=_EVENTS_KEPT)
        self._last_expected = 0
        self._pending_from: Optional[int] = None

    def __enter__(self) -> "Camera":
        """Connects; raises CameraInUseError, RefusedError, NoCameraError, NoSuchModelError, NoSuchSerialError
        or CameraTimeoutError, after releasing what it set up."""
        global _open_camera
        with _open_lock:
            if _open_camera is not None:
                raise CameraInUseError("another Camera is already open in this process (the library holds one "
                                       "connection); leave its with block first")
            _open_camera = self
        try:
            self._connect()
        except BaseException:
            self._close()
            raise
        return self

    def __exit__(self, *exc: object) -> bool:
        """Disconnects and releases the SDK."""
        self._close()
        return False

    def _connect(self) -> None:
        if not self.lib.initialize():
            raise with_reason(RefusedError("the camera SDK could not be initialised"), self.lib.last_failure())
        self._last_expected, self._pending_from = 0, None
        with self._cond:
            self._line.clear()
            self._events.clear()
        self.lib._event_hub().subscribe(self._on_event)
        start = time.perf_counter()
        if self.serial:
            ok = self.lib.connect_camera_by_serial(self.serial)
        elif self.model:
            ok = self.lib.connect_camera_by_model(self.model)
        else:
            ok = self.lib.connect_first_camera()
        if not ok:
            why = self.lib.last_failure()  # at once, on this thread
            raise with_reason(self._connect_fault(why[0], why[1], time.perf_counter() - start), why)
        self._last_expected = self.lib.get_download_count()
        self._open = True
        if self.save_dir is not None:
            self.set_save_path(self.save_dir)

    def _close(self) -> None:
        global _open_camera
        with _open_lock:
            if _open_camera is not self:  # not open, or already closed
                return
        self._open = False
        if self.lib._events is not None:
            self.lib._events.unsubscribe(self._on_event)
        self.lib.disconnect()
        self.lib.release()
        with _open_lock:
            _open_camera = None

    def _connect_fault(self, reason: Optional[str], code: int, elapsed: float) -> TessarinError:
        if reason == "no_such_camera":
            try:
                cameras = self.lib.cameras()
            except RefusedError:
                return RefusedError("cannot connect: the camera SDK could not list the cameras")
            if not cameras:
                return NoCameraError("cannot connect: no camera found")
            if self.serial:
                return NoSuchSerialError("cannot connect: no camera with serial %r (found: %s)"
                                         % (self.serial, ", ".join("?" if c[2] is None else c[2] for c in cameras)))
            return NoSuchModelError("cannot connect: no camera of model %r (found: %s)"
                                    % (self.model, ", ".join("?" if c[1] is None else c[1] for c in cameras)))
        if reason == "no_connection_notice":
            return CameraTimeoutError("cannot connect: the camera did not confirm the connection within %.1f s"
                                      % elapsed)
        return RefusedError("cannot connect: the camera SDK refused the connection" + _code_text(code))

    def _on_event(self, event: CameraEvent) -> None:
        # On SDK threads, after the library's counters changed.
        with self._cond:
            self._events.append(event)
            if event.kind == EventKind.DOWNLOAD_COMPLETED and self._line:
                press = self._line.popleft()
                path = event.path
                if path is not None and not os.path.isabs(path) and press.folder is not None:
                    path = os.path.join(press.folder, path)
                press.end = ("file", path)
            elif event.kind == EventKind.TRANSFER_ERROR and self._line:
                self._line.popleft().end = ("transfer", event.code)
            elif event.kind in (EventKind.DISCONNECTED, EventKind.SDK_ERROR):
                for press in self._line:
                    press.end = ("lost", event.code)
                self._line.clear()
            self._cond.notify_all()

    def events(self, timeout: float = 0.0) -> Iterator[CameraEvent]:
        """The camera's events since the connect (or since the events taken before), in order, each taken once:
        CameraEvent(kind, count, code, path). Waits up to `timeout` seconds for each next one and ends when none
        comes in time (at once with the default 0). At most the last 4096 are kept."""
        timeout = _checks.seconds("timeout", timeout)
        while True:
            with self._cond:
                deadline = time.monotonic() + timeout
                while not self._events:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return
                    self._cond.wait(left)
                event = self._events.popleft()
            yield event

    def _require_live(self) -> None:
        if not self._open:
            raise NotConnectedError(NOT_OPEN)
        if not self.lib.is_connected():
            raise LinkLostError(LINK_LOST)

    def _fault(self, refused: str) -> TessarinError:
        """What a false result means, by the library's reason (read first, on this thread)."""
        why = self.lib.last_failure()
        if not self._open:
            return NotConnectedError(NOT_OPEN)
        # A link gone by the end of the call ended it, even when it went during the call's waits.
        if why[0] == "not_connected" or not self.lib.is_connected():
            return with_reason(LinkLostError(LINK_LOST + " during the call"), why)
        return with_reason(RefusedError(refused + _code_text(why[1])), why)

    def set_save_path(self, path: _checks.PathArg) -> str:
        """Creates folder `path` when missing and points downloads at its absolute path, which it returns.
        RefusedError when the SDK does not accept it."""
        folder = os.path.abspath(_checks.path("path", path))
        self._require_live()
        os.makedirs(folder, exist_ok=True)
        if not self.lib.set_save_path(folder):
            raise self._fault("the camera refused the save folder %r" % folder)
        self.save_dir = folder
        return folder

    @property
    def connected(self) -> bool:
        """True while open and the camera reports the connection as up."""
        return self._open and self.lib.is_connected()

    def _read(self, read: Callable[[], int]) -> Optional[int]:
        self._require_live()
        value = read()
        if value == -1:
            if not self.lib.is_connected():
                raise LinkLostError(LINK_LOST + " during the read")
            return None
        return value

    # Raw readings; None when the camera did not answer.
    @property
    def aperture_raw(self) -> Optional[int]:
        """The aperture in the camera's encoding (f-number x 100); None when the read failed."""
        return self._read(self.lib.get_aperture_raw)

    @property
    def shutter_speed_raw(self) -> Optional[int]:
        """The shutter speed in the camera's encoding; None when the read failed."""
        return self._read(self.lib.get_shutter_speed_raw)

    @property
    def iso_raw(self) -> Optional[int]:
        """The ISO value in the camera's encoding; None when the read failed."""
        return self._read(self.lib.get_iso_raw)

    @property
    def focus_mode(self) -> Optional[FocusMode]:
        """The focus mode; None when the read failed."""
        value = self._read(self.lib.get_focus_mode)
        return None if value is None else FocusMode(value)

    def _write(self, write: Callable[[], bool], what: str, reported: Callable[[], object]) -> None:
        start = time.perf_counter()
        if write():
            return
        why = self.lib.last_failure()  # at once, on this thread
        elapsed = time.perf_counter() - start
        if why[0] == "not_connected":
            raise with_reason(LinkLostError(LINK_LOST + " during the call"), why)
        now = reported()  # LinkLostError when the link went down meanwhile
        if why[0] == "not_confirmed":
            raise with_reason(CameraTimeoutError("the camera did not confirm %s within %.1f s (it reports %s)"
                                                 % (what, elapsed, now)), why)
        raise with_reason(RefusedError("the camera refused %s%s (it reports %s)" % (what, _code_text(why[1]), now)),
                          why)

    def set_iso(self, iso: int) -> None:
        """Sets ISO (1 to 16777214) and waits until the camera reports it (RefusedError, CameraTimeoutError)."""
        iso = _checks.integer("iso", iso, 1, ISO_MAX)
        self._require_live()
        self._write(lambda: self.lib.set_iso(iso), "ISO %d" % iso, lambda: self.iso_raw)

    def set_focus_mode(self, mode: FocusMode) -> None:
        """Sets FocusMode.MANUAL or FocusMode.AUTO (or 0, 1) and waits until the camera reports it."""
        mode = _checks.integer("mode", mode, _checks.INT32_MIN, _checks.INT32_MAX)
        if mode not in (FocusMode.MANUAL, FocusMode.AUTO):
            raise ValueError("focus mode must be FocusMode.MANUAL or FocusMode.AUTO, not %d" % mode)
        self._require_live()
        name = FocusMode(mode).name
        self._write(lambda: self.lib.set_focus_mode(mode), "focus mode %s" % name,
                    lambda: getattr(self.focus_mode, "name", None))

    def shoot(self, manual_focus: bool = False, *, wait: bool = False, timeout: float = 15.0) -> Optional[str]:
        """Takes a picture: with an autofocus half-press (about 1.5 s), or without one (35 ms) when
        `manual_focus`. RefusedError when the SDK refused the shot.

        With `wait`, then waits for this shot's own download event and returns its file (a name the camera
        reports bare is joined to the save folder); None when the camera reported the download without naming a
        file. Downloads are matched to shots in order, so a late download of an earlier shot is never taken for
        this one. TransferError at once when the camera reports the shot's transfer failed, LinkLostError when
        the link goes first, DownloadTimeoutError after `timeout` seconds. Without `wait`, returns None at once."""
        timeout = _checks.seconds("timeout", timeout)
        self._require_live()
        start_count = self.lib.get_download_count()
        # In line before the call: the file may come while the call still runs.
        press = _Press(self.save_dir)
        with self._cond:
            self._line.append(press)
        ok = self.lib.shoot_mf() if manual_focus else self.lib.shoot()
        if not ok:
            fault = self._fault("the camera refused the shot")
            with self._cond:
                if press in self._line:
                    self._line.remove(press)
            raise fault
        expected = max(start_count, self._last_expected) + 1
        self._last_expected = expected
        if self._pending_from is None:
            self._pending_from = start_count
        if not wait:
            return None
        deadline = time.monotonic() + timeout
        with self._cond:
            while press.end is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            # A press that ran out stays in line: its late file is no later shot's.
        if press.end is None:
            message = "no download of the shot within %g s" % timeout
            if not self.lib.is_connected():
                raise LinkLostError("%s: %s" % (LINK_LOST, message))
            raise DownloadTimeoutError(message)
        what, value = press.end
        if what == "transfer":
            error = TransferError("the camera could not transfer the shot's file" + _code_text(int(value)))
            error.sdk_code = int(value)
            raise error
        if what == "lost":
            raise LinkLostError(LINK_LOST + "; the shot's file is lost with it")
        if self.lib.get_download_count() >= expected:
            self._pending_from = None  # downloads come in order: every earlier shot's has come too
        return value  # type: ignore[return-value]

    def shoot_mf(self, *, wait: bool = False, timeout: float = 15.0) -> Optional[str]:
        """shoot(manual_focus=True, ...): a picture without a half-press."""
        return self.shoot(True, wait=wait, timeout=timeout)

    def focus_pulse(self) -> None:
        """A 500 ms autofocus half-press without a picture (RefusedError when refused)."""
        self._require_live()
        if not self.lib.auto_focus_pulse():
            raise self._fault("the camera refused the autofocus pulse")

    @property
    def captured_count(self) -> int:
        """Captures the camera reported since the connect."""
        return self.lib.get_captured_count()

    @property
    def download_count(self) -> int:
        """Downloads the camera reported since the connect."""
        return self.lib.get_download_count()

    def wait_for_downloads(self, n: int = 1, timeout: float = 15.0) -> bool:
        """True once `n` downloads were counted since the first shot not yet waited for (by this method or by
        shoot(wait=True)), or since this call when there is none; False after `timeout` seconds."""
        n = _checks.integer("n", n, 0, _checks.INT32_MAX)
        timeout = _checks.seconds("timeout", timeout)
        self._require_live()
        base = self.lib.get_download_count() if self._pending_from is None else self._pending_from
        if not self._wait_for_count(base + n, timeout):
            return False
        self._pending_from = None
        return True

    def _wait_for_count(self, target: int, timeout: float) -> bool:
        deadline = time.perf_counter() + timeout
        while self.lib.get_download_count() < target:
            if time.perf_counter() >= deadline:
                return False
            time.sleep(_POLL)
        return True
