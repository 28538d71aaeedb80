"""Camera: one connection as a context manager, with checked arguments, distinct errors and download waits."""
import enum
import os
import threading
import time
from typing import Callable, Dict, Optional, Set

from . import _checks, _trace
from ._api import Library, library
from ._errors import (CameraInUseError, CameraTimeoutError, DownloadTimeoutError, LinkLostError, NoCameraError,
                      NoSuchModelError, NotConnectedError, RefusedError)


class FocusMode(enum.IntEnum):
    """Focus modes as the library numbers them. MANUAL and AUTO can be set; OTHER is only ever read."""

    MANUAL = 0
    AUTO = 1
    OTHER = 2


ISO_MAX = 0xFFFFFE
# The library's own waits: 50 x 100 ms for the connection, 20 x 100 ms for a written property. Its sleeps last
# at least that long, so a false result that comes sooner is the SDK refusing, not the camera staying silent.
CONNECT_WAIT = 5.0
WRITE_WAIT = 2.0
_SLACK = 0.1
_POLL = 0.02

NOT_OPEN = "not connected: use the Camera inside its with block"
LINK_LOST = "not connected: the camera reported the link lost"

# The library holds one connection per process.
_open_lock = threading.Lock()
_open_camera: "Optional[Camera]" = None


class Camera:
    """One connection: on entry initialises the SDK, connects to the first camera (or the first of `model`) and,
    when `save_dir` is given, creates that folder and points downloads at it; on exit disconnects and releases.
    Only one Camera can be open per process (CameraInUseError). Use it from one thread at a time.

    A method that needs the connection raises NotConnectedError outside the ``with`` block and LinkLostError
    while the camera reports the link lost."""

    def __init__(self, model: Optional[str] = None, save_dir: Optional[_checks.PathArg] = None,
                 lib: Optional[Library] = None) -> None:
        """Nothing is called yet; arguments are checked now. Without `save_dir` the library's default folder
        stays, a Windows path."""
        if model is not None:
            model = _checks.text("model", model, allow_empty=False)
        if save_dir is not None:
            save_dir = _checks.path("save_dir", save_dir)
        if lib is not None and not isinstance(lib, Library):
            raise TypeError("lib must be a Library, not %s" % type(lib).__name__)
        self.model = model
        self.save_dir: Optional[str] = save_dir
        self.lib = lib or library()
        self._open = False
        # Downloads are matched to shots in order: each shot's is the first after its start and after the
        # previous shot's. `_named` maps a download's number (the counter after it) to the file the trace named.
        self._last_expected = 0
        self._pending_from: Optional[int] = None
        self._named: Dict[int, str] = {}
        self._claimed: Set[str] = set()
        self._splitter = _trace.LineSplitter()
        self._tap_lock = threading.Lock()

    def __enter__(self) -> "Camera":
        """Connects; raises CameraInUseError, RefusedError, NoCameraError, NoSuchModelError or
        CameraTimeoutError, after releasing what it set up."""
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
            raise RefusedError("the camera SDK could not be initialised")
        self._last_expected, self._pending_from = 0, None
        self._named.clear()
        self._claimed.clear()
        self._splitter = _trace.LineSplitter()
        if self.lib._hub is not None:
            self.lib._hub.subscribe(self._on_piece)
        start = time.perf_counter()
        ok = self.lib.connect_camera_by_model(self.model) if self.model else self.lib.connect_first_camera()
        if not ok:
            raise self._connect_fault(time.perf_counter() - start)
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
        if self.lib._hub is not None:
            self.lib._hub.unsubscribe(self._on_piece)
        self.lib.disconnect()
        self.lib.release()
        with _open_lock:
            _open_camera = None

    def _connect_fault(self, elapsed: float) -> Exception:
        count = self.lib.get_camera_count()
        if count < 0:
            return RefusedError("cannot connect: the camera SDK could not list the cameras")
        if count == 0:
            return NoCameraError("cannot connect: no camera found")
        if self.model:
            models = [m for _, m in self.lib.camera_models()]
            if self.model not in models:
                return NoSuchModelError("cannot connect: no camera of model %r (found: %s)"
                                        % (self.model, ", ".join("?" if m is None else m for m in models)))
        if elapsed >= CONNECT_WAIT - _SLACK:
            return CameraTimeoutError("cannot connect: the camera did not confirm the connection within %g s"
                                      % CONNECT_WAIT)
        return RefusedError("cannot connect: the camera SDK refused the connection")

    def _on_piece(self, piece: str) -> None:
        # On SDK threads. The library counts a download before it writes the line naming it.
        with self._tap_lock:
            for line in self._splitter.feed(piece):
                name = _trace.download_name(line)
                if name is not None:
                    self._named[self.lib.get_download_count()] = name

    def _require_live(self) -> None:
        if not self._open:
            raise NotConnectedError(NOT_OPEN)
        if not self.lib.is_connected():
            raise LinkLostError(LINK_LOST)

    def _link_error(self) -> Optional[NotConnectedError]:
        """After a false result: the error when the connection is gone (closed, or the link went down)."""
        if not self._open:
            return NotConnectedError(NOT_OPEN)
        if not self.lib.is_connected():
            return LinkLostError(LINK_LOST + " during the call")
        return None

    def _failed(self, error: Exception) -> Exception:
        """What a false result means: the link went down during the call, else `error`."""
        return self._link_error() or error

    def set_save_path(self, path: _checks.PathArg) -> str:
        """Creates folder `path` when missing and points downloads at its absolute path, which it returns.
        RefusedError when the SDK does not accept it."""
        folder = os.path.abspath(_checks.path("path", path))
        self._require_live()
        os.makedirs(folder, exist_ok=True)
        if not self.lib.set_save_path(folder):
            raise self._failed(RefusedError("the camera refused the save folder %r" % folder))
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
        elapsed = time.perf_counter() - start
        link = self._link_error()
        if link is not None:
            raise link
        now = reported()  # LinkLostError when the link went down meanwhile
        if elapsed >= WRITE_WAIT - _SLACK:
            raise CameraTimeoutError("the camera did not confirm %s within %g s (it reports %s)"
                                     % (what, WRITE_WAIT, now))
        raise RefusedError("the camera refused %s (it reports %s)" % (what, now))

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

        With `wait`, then waits for this shot's own download and returns its file (DownloadTimeoutError after
        `timeout` seconds). Downloads are matched to shots in order, so a late download of an earlier shot is
        never taken for this one. The result is None only when the camera reported the download without naming
        a file and no new file showed in the save folder. Without `wait`, returns None at once."""
        timeout = _checks.seconds("timeout", timeout)
        self._require_live()
        start_count = self.lib.get_download_count()
        before = self._folder_files() if wait else set()
        ok = self.lib.shoot_mf() if manual_focus else self.lib.shoot()
        if not ok:
            raise self._failed(RefusedError("the camera refused the shot"))
        expected = max(start_count, self._last_expected) + 1
        self._last_expected = expected
        if self._pending_from is None:
            self._pending_from = start_count
        if not wait:
            return None
        if not self._wait_for_count(expected, timeout):
            message = "no download of the shot within %g s" % timeout
            if not self.lib.is_connected():
                raise LinkLostError("%s: %s" % (LINK_LOST, message))
            raise DownloadTimeoutError(message)
        self._pending_from = None  # downloads come in order: every earlier shot's has come too
        return self._file_of(expected, before)

    def shoot_mf(self, *, wait: bool = False, timeout: float = 15.0) -> Optional[str]:
        """shoot(manual_focus=True, ...): a picture without a half-press."""
        return self.shoot(True, wait=wait, timeout=timeout)

    def focus_pulse(self) -> None:
        """A 500 ms autofocus half-press without a picture (RefusedError when refused)."""
        self._require_live()
        if not self.lib.auto_focus_pulse():
            raise self._failed(RefusedError("the camera refused the autofocus pulse"))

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

    def _folder_files(self) -> Set[str]:
        if self.save_dir is None:
            return set()
        try:
            return set(os.listdir(self.save_dir))
        except OSError:
            return set()

    def _file_of(self, number: int, before: Set[str]) -> Optional[str]:
        """The file of download `number`: as the trace named it, else the newest new file in the save folder."""
        with self._tap_lock:
            name = self._named.pop(number, None)
            for old in [k for k in self._named if k < number]:
                del self._named[old]
        if name is not None:
            if not os.path.isabs(name) and self.save_dir is not None:
                name = os.path.join(self.save_dir, name)
            self._claimed.add(os.path.basename(name))
            return name
        if self.save_dir is None:
            return None
        new = [f for f in self._folder_files() - before if f not in self._claimed]
        if not new:
            return None

        def age(f: str) -> tuple:
            try:
                return (os.stat(os.path.join(self.save_dir or "", f)).st_mtime_ns, f)
            except OSError:
                return (0, f)

        newest = max(new, key=age)
        self._claimed.add(newest)
        return os.path.join(self.save_dir, newest)
