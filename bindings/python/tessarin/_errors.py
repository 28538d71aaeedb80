"""The binding's errors. Bad arguments are TypeError or ValueError, raised before the library is called.

An error that follows a failed library call carries the library's reason: `reason`, the name
Tessarin_FailureName gives ("sdk_refused", "not_confirmed", ...; None when the binding found the fault itself),
and `sdk_code`, the SDK's code with "sdk_refused" (0 when it gave none)."""
from typing import Optional, Tuple, TypeVar

from ._library import LibraryNotFoundError

__all__ = ["TessarinError", "NotConnectedError", "LinkLostError", "RefusedError", "TransferError",
           "CameraTimeoutError", "DownloadTimeoutError", "NoCameraError", "NoSuchModelError", "NoSuchSerialError",
           "CameraInUseError", "LibraryNotFoundError", "with_reason"]


class TessarinError(RuntimeError):
    """Base of the errors about the camera, its SDK and the connection."""

    reason: Optional[str] = None
    sdk_code: int = 0


class NotConnectedError(TessarinError):
    """No live connection: the Camera is used outside its ``with`` block (or the link is lost, see LinkLostError)."""


class LinkLostError(NotConnectedError):
    """The connection is held but the camera reported the link lost or an error; it may come back by itself."""


class RefusedError(TessarinError):
    """The camera SDK refused the call (initialise, list, connect, save folder, shot, autofocus, property write)."""


class TransferError(RefusedError):
    """The camera reported that the shot's file transfer failed: its file will not come. `sdk_code` is the
    transfer notice's code."""


class CameraTimeoutError(TessarinError, TimeoutError):
    """The camera did not confirm in time: the connection or a property write."""


class DownloadTimeoutError(CameraTimeoutError):
    """The camera did not report the shot's download within the time-out."""


class NoCameraError(TessarinError):
    """No camera is attached."""


class NoSuchModelError(NoCameraError):
    """Cameras are attached, but none of the model asked for."""


class NoSuchSerialError(NoSuchModelError):
    """Cameras are attached, but none with the serial number asked for."""


class CameraInUseError(TessarinError):
    """Another Camera is open in this process; the library holds one connection."""


E = TypeVar("E", bound=TessarinError)


def with_reason(error: E, why: Tuple[Optional[str], int]) -> E:
    """`error` with the reason and the SDK code of `why` (Library.last_failure())."""
    error.reason, error.sdk_code = why
    return error
