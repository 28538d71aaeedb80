"""Finding libtessarin / Tessarin.dll and declaring its 22 functions for ctypes."""
import ctypes
import ctypes.util
import glob
import os
import sys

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
# Linux only: where the trace goes when there is no debugger-output channel.
LISTENER_PROTOTYPE = ("Tessarin_SetDebugListener", (None, [LISTENER, ctypes.c_void_p]))

LIBRARY_NAME = "Tessarin.dll" if IS_WINDOWS else "libtessarin.so"


class LibraryNotFoundError(OSError):
    """The Tessarin library could not be found or loaded."""


def tstring_arg(text):
    """(argument, keep-alive) for a wide-string parameter: a NUL-terminated UTF-16 buffer on Linux."""
    if IS_WINDOWS:
        return text, None
    units = (text + "\0").encode("utf-16-le")
    buffer = (ctypes.c_uint16 * (len(units) // 2)).from_buffer_copy(units)
    return ctypes.cast(buffer, TString), buffer


def from_tchars(array):
    """Decodes a buffer of 16-bit units up to its first NUL."""
    if IS_WINDOWS:
        return array.value
    units = list(array)
    if 0 in units:
        units = units[: units.index(0)]
    return bytes((ctypes.c_uint16 * len(units))(*units)).decode("utf-16-le", errors="replace")


def from_tstring(pointer):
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


def _candidates():
    """Where to look, most specific first."""
    here = os.path.dirname(os.path.abspath(__file__))
    # Beside the package, or in an install tree's lib/bin folder above it.
    for folder in (here, os.path.dirname(here)):
        yield os.path.join(folder, LIBRARY_NAME)
    # A source checkout: bindings/python/tessarin -> build/<preset>/bin.
    # Sanitizer builds cannot be loaded into a plain interpreter.
    root = os.path.dirname(os.path.dirname(os.path.dirname(here)))
    found = glob.glob(os.path.join(root, "build", "*", "bin", LIBRARY_NAME))
    preset = lambda path: os.path.basename(os.path.dirname(os.path.dirname(path)))
    preferred = ["linux", "release", "linux-clang"]
    found = [p for p in found if preset(p) not in ("asan", "tsan")]
    found.sort(key=lambda p: (preferred.index(preset(p)) if preset(p) in preferred else len(preferred), p))
    yield from found


def _open(path):
    if IS_WINDOWS:
        # Cr_Core.dll sits beside Tessarin.dll.
        os.add_dll_directory(os.path.dirname(os.path.abspath(path)))
    return ctypes.CDLL(path)


def find_and_load(path=None):
    """Loads the library from `path`, TESSARIN_LIBRARY, beside the package, a build folder, or the system loader."""
    tried = []
    explicit = path or os.environ.get("TESSARIN_LIBRARY")
    if explicit:
        try:
            return _open(explicit)
        except OSError as e:
            raise LibraryNotFoundError(
                "cannot load the Tessarin library %r%s: %s" % (
                    explicit, "" if path else " (named by TESSARIN_LIBRARY)", e)) from None
    for candidate in _candidates():
        if os.path.exists(candidate):
            try:
                return _open(candidate)
            except OSError as e:
                tried.append("%s (%s)" % (candidate, e))
        else:
            tried.append(candidate)
    system = ctypes.util.find_library("Tessarin" if IS_WINDOWS else "tessarin")
    if system:
        try:
            return _open(system)
        except OSError as e:
            tried.append("%s (%s)" % (system, e))
    tried.append("the system loader")
    raise LibraryNotFoundError(
        "cannot find the Tessarin library %s; set TESSARIN_LIBRARY to its path (looked at: %s)"
        % (LIBRARY_NAME, "; ".join(tried)))


def declare(cdll):
    """Gives every function its exact argument and result types."""
    for name, (restype, argtypes) in PROTOTYPES.items():
        fn = getattr(cdll, name)
        fn.restype = restype
        fn.argtypes = argtypes
    if not IS_WINDOWS:
        name, (restype, argtypes) = LISTENER_PROTOTYPE
        fn = getattr(cdll, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return cdll
