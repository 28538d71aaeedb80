"""Python binding of Tessarin, the camera remote-control library (ctypes, standard library only).

    import tessarin
    with tessarin.Camera(save_dir="photos") as cam:
        print(cam.shoot(wait=True))  # the shot's own file, once downloaded

`Library` is the exported functions one to one, with exact C types; `Camera` is a context manager over the one
connection, whose shots wait for their own file through the library's camera events (`Camera.events()` yields
them); `TraceCapture` collects the library's trace lines (Linux). Errors after a failed library call carry the
library's `reason` and the SDK's `sdk_code`. The library is found through
TESSARIN_LIBRARY, beside this package or up to its install prefix's lib folder, in a build folder of the
source tree, or by the system loader.
"""
from ._api import Library, TraceCapture, library
from ._camera import ISO_MAX, Camera, FocusMode
from ._errors import (CameraInUseError, CameraTimeoutError, DownloadTimeoutError, LibraryNotFoundError,
                      LinkLostError, NoCameraError, NoSuchModelError, NoSuchSerialError, NotConnectedError,
                      RefusedError, TessarinError, TransferError)
from ._events import CameraEvent, EventKind, Failure

__version__ = "1.0.0"

# The focus modes under their earlier names.
FOCUS_MANUAL = FocusMode.MANUAL
FOCUS_AUTO = FocusMode.AUTO
FOCUS_OTHER = FocusMode.OTHER

__all__ = ["Library", "library", "Camera", "TraceCapture", "FocusMode", "FOCUS_MANUAL", "FOCUS_AUTO",
           "FOCUS_OTHER", "ISO_MAX", "TessarinError", "NotConnectedError", "LinkLostError", "RefusedError",
           "CameraTimeoutError", "DownloadTimeoutError", "NoCameraError", "NoSuchModelError", "NoSuchSerialError",
           "TransferError", "CameraInUseError", "LibraryNotFoundError", "CameraEvent", "EventKind", "Failure",
           "__version__"]
