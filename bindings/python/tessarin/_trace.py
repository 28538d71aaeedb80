"""The library's trace: the texts it writes, and one native listener shared by all who listen."""
import atexit
import threading
from typing import Callable, Dict, List

from . import _library

# Texts of the library's trace lines, for those who read the trace.
CONNECTED = "SONY: camera connected"
DISCONNECTED = "SONY: camera disconnected"
SDK_ERROR = "SONY: SDK error"
IMAGE_CAPTURED = "SONY: image captured"
TRANSFER_STARTED = "SONY: file transfer started"
TRANSFER_COMPLETED = "SONY: file transfer completed"
TRANSFER_ERROR = "SONY: file transfer error"
WARNING_PREFIX = "SONY WARNING: "  # + 0x and eight upper-case hex digits
# The files of downloads come from the camera events (_events.py), not from the trace.


class LineSplitter:
    """Joins trace pieces into lines: a line can arrive as several pieces (prefix, file name, newline)."""

    def __init__(self) -> None:
        self._partial = ""

    def feed(self, piece: str) -> List[str]:
        """The lines `piece` completes, without their newline."""
        self._partial += piece
        *lines, self._partial = self._partial.split("\n")
        return lines


Listener = Callable[[str], None]


class TraceHub:
    """The library has one listener slot; this fills it once and hands every piece to each subscriber.

    Pieces are delivered under a lock, so once unsubscribe() returns, that subscriber is not running and will
    not be called again. Subscribers run on SDK threads and must not block."""

    def __init__(self, raw: "_library.ctypes.CDLL") -> None:
        self._raw = raw
        self._lock = threading.RLock()  # re-entrant: a subscriber may unsubscribe itself
        self._subscribers: List[Listener] = []
        self._attach_lock = threading.Lock()
        self._callback = None

    def subscribe(self, subscriber: Listener) -> None:
        """Adds `subscriber`; the first one attaches the native listener."""
        with self._attach_lock:
            if self._callback is None:
                callback = _library.LISTENER(self._deliver)
                self._raw.Tessarin_SetDebugListener(callback, None)
                self._callback = callback  # ctypes frees the thunk with its last reference
                # SDK threads must not call into an interpreter that is shutting down.
                atexit.register(self.detach)
        with self._lock:
            self._subscribers.append(subscriber)

    def unsubscribe(self, subscriber: Listener) -> None:
        """Removes `subscriber`; waits for a delivery to it in progress."""
        with self._lock:
            self._subscribers = [s for s in self._subscribers if s != subscriber]

    def detach(self) -> None:
        """Empties the library's listener slot; nothing is delivered afterwards."""
        with self._attach_lock:
            if self._callback is not None:
                self._raw.Tessarin_SetDebugListener(_library.LISTENER(), None)
                self._callback = None

    def _deliver(self, piece: object, _context: object) -> None:
        try:  # nothing may unwind into the library
            text = _library.from_tstring(piece)
            with self._lock:
                for subscriber in list(self._subscribers):
                    try:
                        subscriber(text)
                    except Exception:
                        pass
        except BaseException:
            pass


_hubs: Dict[int, TraceHub] = {}
_hubs_lock = threading.Lock()


def hub_of(raw: "_library.ctypes.CDLL") -> TraceHub:
    """The one hub of a loaded library: Library objects over the same library share its one listener slot."""
    with _hubs_lock:
        if raw._handle not in _hubs:
            _hubs[raw._handle] = TraceHub(raw)
        return _hubs[raw._handle]
