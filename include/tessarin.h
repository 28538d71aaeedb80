/*
 * Tessarin: remote control of one camera through the camera maker's SDK.
 *
 * A flat C interface. Every function runs to completion on the calling
 * thread, including its sleeps and polls; call them from one thread at a
 * time. Nothing is allocated for the caller, and failures are reported
 * through results: false, or -1 for integer results; Tessarin_GetLastFailure
 * then tells the calling thread why.
 *
 * Wide strings are NUL-terminated UTF-16 on every platform: wchar_t on
 * Windows, char16_t (uint_least16_t in C) elsewhere.
 *
 * "Live" below means: the camera has reported the connection as up and a
 * device handle is held. "Initialised" means Sony_Initialize has succeeded
 * and Sony_Release has not been called since.
 */
#ifndef TESSARIN_H
#define TESSARIN_H

/* The version of this header and of the library it comes with. The build
 * takes its version from these three lines. */
#define TESSARIN_VERSION_MAJOR 1
#define TESSARIN_VERSION_MINOR 0
#define TESSARIN_VERSION_PATCH 0

/* Only headers that every C compiler brings itself: MSVC, MinGW, GCC, Clang. */
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Linkage. Define TESSARIN_API or TESSARIN_CALL before including this header
 * to override them (for a static build, for example). */
#ifndef TESSARIN_API
#if defined(_WIN32)
#if defined(TESSARIN_BUILD)
#define TESSARIN_API __declspec(dllexport)
#else
#define TESSARIN_API __declspec(dllimport)
#endif
#elif defined(TESSARIN_BUILD)
#define TESSARIN_API __attribute__((visibility("default")))
#else
#define TESSARIN_API
#endif
#endif

#ifndef TESSARIN_CALL
#define TESSARIN_CALL
#endif

/* No exception leaves a Tessarin function. */
#if defined(__cplusplus)
#define TESSARIN_NOEXCEPT noexcept
#else
#define TESSARIN_NOEXCEPT
#endif

#if defined(_WIN32)
typedef wchar_t TessarinChar; /* from stddef.h in C */
#elif defined(__cplusplus)
typedef char16_t TessarinChar;
#else
typedef uint_least16_t TessarinChar;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Lifecycle ---------------------------------------------------------- */

/* Initialises the camera SDK. Returns true at once, without asking the SDK,
 * when already initialised; otherwise the SDK's answer. A failure leaves the
 * library uninitialised and may be retried. */
TESSARIN_API bool TESSARIN_CALL Sony_Initialize(void) TESSARIN_NOEXCEPT;

/* Disconnects (as Sony_Disconnect), then releases the SDK if it was
 * initialised. Safe in any state; afterwards nothing is connected and both
 * counters are 0. */
TESSARIN_API void TESSARIN_CALL Sony_Release(void) TESSARIN_NOEXCEPT;

/* ---- Discovery ---------------------------------------------------------- */

/* Number of attached cameras (0 is valid), or -1 when not initialised or the
 * SDK's enumeration failed. Enumerates afresh on every call. */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetCameraCount(void) TESSARIN_NOEXCEPT;

/* Copies the model name of the camera at position index (0-based, positions
 * of a fresh enumeration) into buffer, which holds bufferLength characters
 * including the terminating NUL. A longer name is cut to bufferLength - 1
 * characters; that is not an error. Returns false, leaving buffer untouched,
 * when not initialised, buffer is null, bufferLength <= 0 or index < 0;
 * any later failure returns false with buffer holding an empty string. */
TESSARIN_API bool TESSARIN_CALL Sony_GetCameraModelAt(int32_t index, TessarinChar *buffer, int32_t bufferLength) TESSARIN_NOEXCEPT;

/* ---- Connection --------------------------------------------------------- */

/* Connects to the first attached camera, points its downloads at the default
 * save folder "C:\SonyA1\Foto" and waits up to about 5 s for the camera to
 * confirm. Returns true at once when already live. Needs initialised.
 * A device still held from an earlier connection that is not live is closed
 * before the new one is opened. A false result after the SDK opened the
 * device leaves it open: a late confirmation still makes the library live,
 * and Sony_Disconnect closes it. */
TESSARIN_API bool TESSARIN_CALL Sony_ConnectFirstCamera(void) TESSARIN_NOEXCEPT;

/* As Sony_ConnectFirstCamera, for the first camera (lowest position) whose
 * model name equals model exactly (case-sensitive). A null or empty model
 * returns false before anything else, even while live. */
TESSARIN_API bool TESSARIN_CALL Sony_ConnectCameraByModel(const TessarinChar *model) TESSARIN_NOEXCEPT;

/* Closes the connection held, if any, and sets both counters to 0. Safe in
 * any state and repeatable. */
TESSARIN_API void TESSARIN_CALL Sony_Disconnect(void) TESSARIN_NOEXCEPT;

/* Whether the camera currently reports the connection as up. Never blocks. */
TESSARIN_API bool TESSARIN_CALL Sony_IsConnected(void) TESSARIN_NOEXCEPT;

/* Points the live camera's downloads at folder path. The folder is not
 * created or checked here, and is not remembered: every new connection starts
 * at the default folder. False when not live, path is null or empty, or the
 * SDK refused. */
TESSARIN_API bool TESSARIN_CALL Sony_SetSavePath(const TessarinChar *path) TESSARIN_NOEXCEPT;

/* ---- Property reads (live only; -1 when not live or the read failed) ---- */

/* Aperture in the camera's own encoding, low 16 bits (never negative). */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetApertureRaw(void) TESSARIN_NOEXCEPT;
/* Shutter speed in the camera's own encoding, low 32 bits as signed. */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetShutterSpeedRaw(void) TESSARIN_NOEXCEPT;
/* ISO in the camera's own encoding, low 32 bits as signed. */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetIsoRaw(void) TESSARIN_NOEXCEPT;
/* Focus mode: 0 manual (device value 2), 1 autofocus (device value 1),
 * 2 any other device value. */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetFocusMode(void) TESSARIN_NOEXCEPT;

/* ---- Confirmed writes (live only) --------------------------------------- */

/* Writes ISO (1 to 0xFFFFFE) and polls it back up to 20 times, 100 ms apart
 * (about 2 s at most). True once the camera reports the value in the low 24
 * bits of its reading. False for a value out of range (no SDK call), a
 * refused write, or no confirmation in time. */
TESSARIN_API bool TESSARIN_CALL Sony_SetIso(uint32_t iso) TESSARIN_NOEXCEPT;

/* Writes the focus mode (0 manual, 1 autofocus) and polls it back as
 * Sony_SetIso does. Any other mode returns false without an SDK call. */
TESSARIN_API bool TESSARIN_CALL Sony_SetFocusMode(int32_t mode) TESSARIN_NOEXCEPT;

/* ---- Shutter and focus actions (live only) ------------------------------ */

/* Half-press, 500 ms, release button pressed for 35 ms, 1000 ms, half-press
 * released: about 1.5 s. True when the SDK accepted the calls (a refused
 * final half-press release is ignored); the capture and the download are
 * counted later, as the camera reports them. When the press or the lift is
 * refused, the half-press is released before false is returned. */
TESSARIN_API bool TESSARIN_CALL Sony_Shoot(void) TESSARIN_NOEXCEPT;

/* Release button pressed for 35 ms, without a half-press (manual focus). */
TESSARIN_API bool TESSARIN_CALL Sony_ShootMF(void) TESSARIN_NOEXCEPT;

/* Half-press for 500 ms to focus, without taking a picture. */
TESSARIN_API bool TESSARIN_CALL Sony_AutoFocusPulse(void) TESSARIN_NOEXCEPT;

/* ---- Counters (any state; never call the SDK) --------------------------- */

/* Captures the camera reported since the last reset, connect or disconnect. */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetCapturedCount(void) TESSARIN_NOEXCEPT;
TESSARIN_API void TESSARIN_CALL Sony_ResetCapturedCount(void) TESSARIN_NOEXCEPT;
/* Downloads completed since the last reset, connect or disconnect. */
TESSARIN_API int32_t TESSARIN_CALL Sony_GetDownloadCount(void) TESSARIN_NOEXCEPT;
TESSARIN_API void TESSARIN_CALL Sony_ResetDownloadCount(void) TESSARIN_NOEXCEPT;

/* ---- Trace listener (Tessarin's own addition, beside the 22 functions) -- */

/* Every trace piece also goes to this listener, one call per piece exactly as
 * the debugger-output channel receives it (on Windows the channel gets it
 * first, unchanged); each piece is a NUL-terminated UTF-16 string valid only
 * during the call. The listener may be called on SDK threads, concurrently
 * with the caller. A null listener detaches. Attaching and detaching are safe
 * while notifications arrive: once this returns, the previous listener is
 * neither running nor called again, so its context may be freed. It allocates
 * nothing and cannot fail. Do not call this from inside a listener. */
typedef void (*TessarinDebugListener)(const TessarinChar *piece, void *context);
TESSARIN_API void TESSARIN_CALL Tessarin_SetDebugListener(TessarinDebugListener listener, void *context) TESSARIN_NOEXCEPT;

/* ---- Camera events (Tessarin's own addition) ---------------------------- */

/* What a TessarinEvent reports: one kind per notification the library
 * handles. The numbers are fixed; new kinds may be added later, so a listener
 * ignores a kind it does not know. */
typedef enum TessarinEventKind {
    TESSARIN_EVENT_CONNECTED = 1,          /* the camera reports the link up */
    TESSARIN_EVENT_DISCONNECTED = 2,       /* the camera reports the link lost */
    TESSARIN_EVENT_CAPTURED = 3,           /* a picture was taken (counted) */
    TESSARIN_EVENT_TRANSFER_STARTED = 4,   /* a file transfer began */
    TESSARIN_EVENT_TRANSFER_COMPLETED = 5, /* a file transfer ended well */
    TESSARIN_EVENT_TRANSFER_ERROR = 6,     /* a file transfer failed */
    TESSARIN_EVENT_DOWNLOAD_COMPLETED = 7, /* a file was saved (counted) */
    TESSARIN_EVENT_WARNING = 8,            /* any other warning code */
    TESSARIN_EVENT_SDK_ERROR = 9           /* the SDK reported an error; the link counts as lost */
} TessarinEventKind;

/* One notification, as the library handled it. Valid only during the
 * listener call: copy what must outlive it.
 * - size: sizeof(TessarinEvent) of the library that made it; fields may be
 *   added at the end later, never moved.
 * - kind: a TessarinEventKind.
 * - count: for CAPTURED the captured count and for DOWNLOAD_COMPLETED the
 *   download count, just after the library's own increment (what
 *   Sony_GetCapturedCount or Sony_GetDownloadCount would have answered then);
 *   -1 for the other kinds.
 * - code: the notification's 32-bit code as the SDK gave it: the warning code
 *   (CAPTURED, WARNING), the transfer notice (TRANSFER_*), the error
 *   (SDK_ERROR, DISCONNECTED), the version (CONNECTED), the type value
 *   (DOWNLOAD_COMPLETED).
 * - path: the file as the SDK reported it, unchanged (it may be a bare name or
 *   a full path; join a bare name to the save folder), for DOWNLOAD_COMPLETED
 *   and TRANSFER_COMPLETED; null when the SDK gave none and for other kinds. */
typedef struct TessarinEvent {
    uint32_t size;
    int32_t kind;
    int32_t count;
    uint32_t code;
    const TessarinChar *path;
} TessarinEvent;

/* Attaches `listener` for camera events, or detaches with null. The listener
 * is called once per notification the library handles, on the SDK's thread
 * that delivered it, after the library has updated its flag and counters and
 * written the notification's trace lines; so an event never runs ahead of
 * the counters it reports. Calls may come concurrently with the caller's
 * calls and, from different SDK threads, with each other. Attaching and
 * detaching are safe while notifications arrive: once this returns, the
 * previous listener is neither running nor called again, so its context may
 * be freed. It allocates nothing and cannot fail; the library takes no lock
 * around a listener call. Do not call this from inside a listener (it would
 * wait for itself), and keep the listener short: the SDK's thread waits for
 * it. Independent of Tessarin_SetDebugListener. */
typedef void (*TessarinEventListener)(const TessarinEvent *event, void *context);
TESSARIN_API void TESSARIN_CALL Tessarin_SetEventListener(TessarinEventListener listener, void *context) TESSARIN_NOEXCEPT;

/* ---- Camera identity (Tessarin's own addition) -------------------------- */

/* Copies the serial number of the camera at position index into buffer, with
 * the buffer rules of Sony_GetCameraModelAt (bufferLength includes the NUL; a
 * longer serial is cut, which is not an error; false leaves buffer untouched
 * when not initialised, buffer is null, bufferLength <= 0 or index < 0, and
 * empty after any later failure).
 * The SDK hands a serial as bytes; they become text thus: the bytes up to the
 * length the SDK reports, without trailing NUL bytes; when every one of them
 * is a printable ASCII character (0x21 to 0x7E) the text is those characters,
 * otherwise it is the upper-case hexadecimal of every one of them, two digits
 * each. A camera that reports no serial (null, or no bytes once trailing NULs
 * are dropped) gives false, with TESSARIN_FAILURE_SDK_REFUSED and code 0. */
TESSARIN_API bool TESSARIN_CALL Tessarin_GetCameraSerialAt(int32_t index, TessarinChar *buffer, int32_t bufferLength) TESSARIN_NOEXCEPT;

/* As Sony_ConnectCameraByModel, for the first camera (lowest position) whose
 * serial, as text by the rule above, equals serial exactly (case-sensitive):
 * the same enumeration, the record copied the same way, the same default
 * save folder and the same wait of up to about 5 s. Returns true at once when
 * already live, without looking at which camera that is. A null or empty
 * serial returns false before anything else, even while live. */
TESSARIN_API bool TESSARIN_CALL Tessarin_ConnectCameraBySerial(const TessarinChar *serial) TESSARIN_NOEXCEPT;

/* ---- Why a call failed (Tessarin's own addition) ------------------------ */

/* The reasons Tessarin_GetLastFailure gives. The numbers are fixed. */
typedef enum TessarinFailure {
    TESSARIN_FAILURE_NONE = 0,             /* the call succeeded */
    TESSARIN_FAILURE_NOT_INITIALISED = 1,  /* Sony_Initialize has not succeeded */
    TESSARIN_FAILURE_NOT_CONNECTED = 2,    /* not live: no connection, or the camera reported it lost */
    TESSARIN_FAILURE_BAD_ARGUMENT = 3,     /* an argument outside what the function accepts; no SDK call */
    TESSARIN_FAILURE_NO_SUCH_CAMERA = 4,   /* no camera at that position, none attached, or none that matches */
    TESSARIN_FAILURE_SDK_REFUSED = 5,      /* an SDK call answered a failure: Tessarin_GetLastSdkError */
    TESSARIN_FAILURE_NOT_CONFIRMED = 6,    /* a write was accepted but never read back in time */
    TESSARIN_FAILURE_NO_CONNECTION_NOTICE = 7 /* the camera did not report the link up within the connect's wait */
} TessarinFailure;

/* For the calling thread: why the last Sony_ or Tessarin_ call it made failed
 * (answered false or -1), or TESSARIN_FAILURE_NONE when that call succeeded,
 * as Windows' GetLastError and errno do it, but set by every call. Arguments
 * are checked first: BAD_ARGUMENT comes before NOT_INITIALISED and
 * NOT_CONNECTED. Functions without a failure result (Sony_Disconnect, the
 * counters, the listener functions) set NONE;
 * Sony_IsConnected answering false sets NOT_CONNECTED; a reading of -1 that
 * the camera really reported (an ISO or shutter value whose low 32 bits are
 * all ones) sets NONE, which tells it from a failed read. This function,
 * Tessarin_GetLastSdkError and Tessarin_FailureName leave it as it is.
 * Thread-local, no lock; before any call it is NONE. */
TESSARIN_API int32_t TESSARIN_CALL Tessarin_GetLastFailure(void) TESSARIN_NOEXCEPT;

/* For the calling thread: with TESSARIN_FAILURE_SDK_REFUSED, the SDK's result
 * code of the call that refused (0 when the SDK answered success but handed
 * back nothing usable, or answered a plain false, as Init does); 0 with every
 * other reason. */
TESSARIN_API uint32_t TESSARIN_CALL Tessarin_GetLastSdkError(void) TESSARIN_NOEXCEPT;

/* A stable ASCII name of a reason: "none", "not_initialised",
 * "not_connected", "bad_argument", "no_such_camera", "sdk_refused",
 * "not_confirmed", "no_connection_notice"; "unknown" for any other number.
 * Static storage; never null. */
TESSARIN_API const char *TESSARIN_CALL Tessarin_FailureName(int32_t failure) TESSARIN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TESSARIN_H */
