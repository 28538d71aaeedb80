"""Finding libtessarin / Tessarin.dll and declaring its functions for ctypes, as include/tessarin.h declares them."""
import ctypes
import ctypes.util
import glob
import os
import sys
from typing import Any, List, Optional, Tuple

IS_WINDOWS = sys.platform == "win32"

# The library's strings are UTF-16 everywhere. ctypes' c_wchar is 32-bit on Linux,
# so there they travel as 16-bit units that this module encodes and decodes itself.
if IS_WINDOWS:
    TChar = ctypes.c_wchar
    TString = ctypes.c_wchar_p
else:
    TChar = ctypes.c_uint16
    TString = ctypes.POINTER(ctypes.c_uint16)

LISTENER = ctypes.CFUNCTYPE(None, TString, ctypes.c_void_p)


class Event(ctypes.Structure):
    """TessarinEvent: valid only during the listener's call."""
    _fields_ = [("size", ctypes.c_uint32), ("kind", ctypes.c_int32), ("count", ctypes.c_int32),
                ("code", ctypes.c_uint32), ("path", TString)]


EVENT_LISTENER = ctypes.CFUNCTYPE(None, ctypes.POINTER(Event), ctypes.c_void_p)

# name: (restype, argtypes), in the header's order.
PROTOTYPES = {
    "Sony_Initialize": (ctypes.c_bool, []),
    "Sony_Release": (None, []),
    "Sony_GetCameraCount": (ctypes.c_int32, []),
    "Sony_GetCameraModelAt": (ctypes.c_bool, [ctypes.c_int32, TString, ctypes.c_int32]),
    "Sony_ConnectFirstCamera": (ctypes.c_bool, []),
    "Sony_ConnectCameraByModel": (ctypes.c_bool, [TString]),
    "Sony_Disconnect": (None, []),
    "Sony_IsConnected": (ctypes.c_bool, []),
    "Sony_SetSavePath": (ctypes.c_bool, [TString]),
    "Sony_GetApertureRaw": (ctypes.c_int32, []),
    "Sony_GetShutterSpeedRaw": (ctypes.c_int32, []),
    "Sony_GetIsoRaw": (ctypes.c_int32, []),
    "Sony_GetFocusMode": (ctypes.c_int32, []),
    "Sony_SetIso": (ctypes.c_bool, [ctypes.c_uint32]),
    "Sony_SetFocusMode": (ctypes.c_bool, [ctypes.c_int32]),
    "Sony_Shoot": (ctypes.c_bool, []),
    "Sony_ShootMF": (ctypes.c_bool, []),
    "Sony_AutoFocusPulse": (ctypes.c_bool, []),
    "Sony_GetCapturedCount": (ctypes.c_int32, []),
    "Sony_ResetCapturedCount": (None, []),
    "Sony_GetDownloadCount": (ctypes.c_int32, []),
    "Sony_ResetDownloadCount": (None, []),
}
# Tessarin's own addition beside the 22: the trace in-process (on Windows also on the debugger-output channel).
LISTENER_PROTOTYPE = ("Tessarin_SetDebugListener", (None, [LISTENER, ctypes.c_void_p]))
# Its later additions: camera events, serials, failure reasons. An older library lacks them.
ADDITIONS = {
    "Tessarin_SetEventListener": (None, [EVENT_LISTENER, ctypes.c_void_p]),
    "Tessarin_GetCameraSerialAt": (ctypes.c_bool, [ctypes.c_int32, TString, ctypes.c_int32]),
    "Tessarin_ConnectCameraBySerial": (ctypes.c_bool, [TString]),
    "Tessarin_GetLastFailure": (ctypes.c_int32, []),
    "Tessarin_GetLastSdkError": (ctypes.c_uint32, []),
    "Tessarin_FailureName": (ctypes.c_char_p, [ctypes.c_int32]),
}

LIBRARY_NAME = "Tessarin.dll" if IS_WINDOWS else "libtessarin.so"
# Looked for in a folder, most specific first (an install without the development link has only the first).
LIBRARY_FILES = ["Tessarin.dll"] if IS_WINDOWS else ["libtessarin.so.1", "libtessarin.so"]
# How far above the package an installed library may sit: <prefix>/lib/python3/site-packages/tessarin -> <prefix>/lib.
INSTALL_DEPTH = 3


class LibraryNotFoundError(OSError):
    """The Tessarin library could not be found or loaded."""


def tstring_arg(text: str) -> Tuple[Any, Any]:
    """(argument, keep-alive) for a wide-string parameter: a NUL-terminated UTF-16 buffer on Linux."""
    if IS_WINDOWS:
        return text, None
    units = (text + "\0").encode("utf-16-le")
    buffer = (ctypes.c_uint16 * (len(units) // 2)).from_buffer_copy(units)
    return ctypes.cast(buffer, TString), buffer


def from_tchars(array: Any) -> str:
    """Decodes a buffer of 16-bit units up to its first NUL."""
    if IS_WINDOWS:
        return array.value
    units = list(array)
    if 0 in units:
        units = units[: units.index(0)]
    return bytes((ctypes.c_uint16 * len(units))(*units)).decode("utf-16-le", errors="replace")


def from_tstring(pointer: Any) -> str:
    """Decodes a NUL-terminated string the library handed over (valid only during the call)."""
    if IS_WINDOWS:
        return pointer or ""
    if not pointer:
        return ""
    units = []
    i = 0
    while pointer[i] != 0:
        units.append(pointer[i])
        i += 1
    return bytes((ctypes.c_uint16 * len(units))(*units)).decode("utf-16-le", errors="replace")


def _install_folders() -> List[str]:
    """The package's folder and those above it, where an installed package finds the library of its prefix."""
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here]
    for _ in range(INSTALL_DEPTH):
        folders.append(os.path.dirname(folders[-1]))
    if IS_WINDOWS:
        folders.append(os.path.join(os.path.dirname(folders[-1]), "bin"))  # <prefix>/bin beside <prefix>/lib
    return folders


def _build_tree_libraries() -> Tuple[str, List[str]]:
    """(pattern, matches): the libraries in build/<preset>/bin of the source tree this package sits in."""
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(os.path.dirname(here)))  # bindings/python/tessarin -> root
    pattern = os.path.join(root, "build", "*", "bin", LIBRARY_NAME)
    preset = lambda path: os.path.basename(os.path.dirname(os.path.dirname(path)))
    preferred = ["linux", "release", "linux-clang"]
    # Sanitizer builds cannot be loaded into a plain interpreter.
    found = [p for p in glob.glob(pattern) if preset(p) not in ("asan", "tsan")]
    found.sort(key=lambda p: (preferred.index(preset(p)) if preset(p) in preferred else len(preferred), p))
    return pattern, found


def _open(path: str) -> ctypes.CDLL:
    if IS_WINDOWS:
        # Cr_Core.dll sits beside Tessarin.dll.
        os.add_dll_directory(os.path.dirname(os.path.abspath(path)))
    return ctypes.CDLL(path)


def find_and_load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library from `path`, else TESSARIN_LIBRARY, else beside the package or up to its install
    prefix's lib folder, else a build folder of the source tree, else through the system loader."""
    explicit = path or os.environ.get("TESSARIN_LIBRARY")
    if explicit:
        try:
            return _open(explicit)
        except OSError as e:
            raise LibraryNotFoundError(
                "cannot load the Tessarin library %r%s: %s" % (
                    explicit, "" if path else " (named by TESSARIN_LIBRARY)", e)) from None
    looked: List[str] = []
    failed: List[str] = []

    def attempt(candidate: str) -> Optional[ctypes.CDLL]:
        try:
            return _open(candidate)
        except OSError as e:
            failed.append("%s (%s)" % (candidate, e))
            return None

    for folder in _install_folders():
        looked.append(folder)
        for name in LIBRARY_FILES:
            candidate = os.path.join(folder, name)
            if os.path.exists(candidate):
                loaded = attempt(candidate)
                if loaded is not None:
                    return loaded
    pattern, found = _build_tree_libraries()
    looked.append(os.path.dirname(pattern))
    for candidate in found:
        loaded = attempt(candidate)
        if loaded is not None:
            return loaded
    system = ctypes.util.find_library("Tessarin" if IS_WINDOWS else "tessarin")
    if system:
        loaded = attempt(system)
        if loaded is not None:
            return loaded
    looked.append("the system loader")
    raise LibraryNotFoundError(
        "cannot find the Tessarin library %s; set TESSARIN_LIBRARY to its path (looked in: %s%s)"
        % (LIBRARY_NAME, "; ".join(looked), "".join("; could not load " + f for f in failed)))


def declare(cdll: ctypes.CDLL) -> ctypes.CDLL:
    """Gives every function its exact argument and result types."""
    for name, (restype, argtypes) in PROTOTYPES.items():
        fn = getattr(cdll, name)
        fn.restype = restype
        fn.argtypes = argtypes
    for name, (restype, argtypes) in [LISTENER_PROTOTYPE, *ADDITIONS.items()]:
        fn = getattr(cdll, name, None)  # an older build lacks it
        if fn is not None:
            fn.restype = restype
            fn.argtypes = argtypes
    return cdll


def has_listener(cdll: ctypes.CDLL) -> bool:
    """Whether the loaded library exports Tessarin_SetDebugListener."""
    return getattr(cdll, LISTENER_PROTOTYPE[0], None) is not None
