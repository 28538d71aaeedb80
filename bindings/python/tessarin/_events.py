"""The library's camera events and failure reasons, and one native event listener shared by all who listen."""
import atexit
import enum
import threading
from typing import Callable, Dict, List, NamedTuple, Optional

from . import _library


class EventKind(enum.IntEnum):
    """TessarinEventKind. A listener ignores a number it does not know: kinds may be added."""

    CONNECTED = 1
    DISCONNECTED = 2
    CAPTURED = 3
    TRANSFER_STARTED = 4
    TRANSFER_COMPLETED = 5
    TRANSFER_ERROR = 6
    DOWNLOAD_COMPLETED = 7
    WARNING = 8
    SDK_ERROR = 9


class Failure(enum.IntEnum):
    """TessarinFailure: why the calling thread's last library call failed."""

    NONE = 0
    NOT_INITIALISED = 1
    NOT_CONNECTED = 2
    BAD_ARGUMENT = 3
    NO_SUCH_CAMERA = 4
    SDK_REFUSED = 5
    NOT_CONFIRMED = 6
    NO_CONNECTION_NOTICE = 7


class CameraEvent(NamedTuple):
    """A TessarinEvent, copied: `kind` an EventKind (or a plain int for a kind this binding does not know),
    `count` the counter after it (CAPTURED, DOWNLOAD_COMPLETED; else -1), `code` the SDK's code, `path` the file
    as the SDK reported it (DOWNLOAD_COMPLETED, TRANSFER_COMPLETED; else None)."""

    kind: int
    count: int
    code: int
    path: Optional[str]


def copy_event(event: "_library.Event") -> CameraEvent:
    kind: int = event.kind
    try:
        kind = EventKind(kind)
    except ValueError:
        pass
    path = _library.from_tstring(event.path) if event.path else None
    return CameraEvent(kind, event.count, event.code, path)


Subscriber = Callable[[CameraEvent], None]


class EventHub:
    """The library has one event listener slot; this fills it once and hands every event to each subscriber.

    Events are delivered under a lock, so once unsubscribe() returns, that subscriber is not running and will not
    be called again. Subscribers run on SDK threads and must not block."""

    def __init__(self, raw: "_library.ctypes.CDLL") -> None:
        self._raw = raw
        self._lock = threading.RLock()  # re-entrant: a subscriber may unsubscribe itself
        self._subscribers: List[Subscriber] = []
        self._attach_lock = threading.Lock()
        self._callback = None

    def subscribe(self, subscriber: Subscriber) -> None:
        with self._attach_lock:
            if self._callback is None:
                callback = _library.EVENT_LISTENER(self._deliver)
                self._raw.Tessarin_SetEventListener(callback, None)
                self._callback = callback  # ctypes frees the thunk with its last reference
                atexit.register(self.detach)
        with self._lock:
            self._subscribers.append(subscriber)

    def unsubscribe(self, subscriber: Subscriber) -> None:
        with self._lock:
            self._subscribers = [s for s in self._subscribers if s != subscriber]

    def detach(self) -> None:
        with self._attach_lock:
            if self._callback is not None:
                self._raw.Tessarin_SetEventListener(_library.EVENT_LISTENER(), None)
                self._callback = None

    def _deliver(self, event: object, _context: object) -> None:
        try:  # nothing may unwind into the library
            copied = copy_event(event.contents)  # type: ignore[attr-defined]
            with self._lock:
                for subscriber in list(self._subscribers):
                    try:
                        subscriber(copied)
                    except Exception:
                        pass
        except BaseException:
            pass


_hubs: Dict[int, EventHub] = {}
_hubs_lock = threading.Lock()


def hub_of(raw: "_library.ctypes.CDLL") -> Optional[EventHub]:
    """The one event hub of a loaded library, or None when it has no event listener."""
    if getattr(raw, "Tessarin_SetEventListener", None) is None:
        return None
    with _hubs_lock:
        if raw._handle not in _hubs:
            _hubs[raw._handle] = EventHub(raw)
        return _hubs[raw._handle]
