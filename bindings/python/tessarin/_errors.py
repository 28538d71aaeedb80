"""The binding's errors. Bad arguments are TypeError or ValueError, raised before the library is called."""
from ._library import LibraryNotFoundError

__all__ = ["TessarinError", "NotConnectedError", "LinkLostError", "RefusedError", "CameraTimeoutError",
           "DownloadTimeoutError", "NoCameraError", "NoSuchModelError", "CameraInUseError",
           "LibraryNotFoundError"]


class TessarinError(RuntimeError):
    """Base of the errors about the camera, its SDK and the connection."""


class NotConnectedError(TessarinError):
    """No live connection: the Camera is used outside its ``with`` block (or the link is lost, see LinkLostError)."""


class LinkLostError(NotConnectedError):
    """The connection is held but the camera reported the link lost or an error; it may come back by itself."""


class RefusedError(TessarinError):
    """The camera SDK refused the call (initialise, list, connect, save folder, shot, autofocus, property write)."""


class CameraTimeoutError(TessarinError, TimeoutError):
    """The camera did not confirm in time: the connection (5 s) or a property write (2 s)."""


class DownloadTimeoutError(CameraTimeoutError):
    """The camera did not report the shot's download within the time-out."""


class NoCameraError(TessarinError):
    """No camera is attached."""


class NoSuchModelError(NoCameraError):
    """Cameras are attached, but none of the model asked for."""


class CameraInUseError(TessarinError):
    """Another Camera is open in this process; the library holds one connection."""
