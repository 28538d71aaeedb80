/*
 * Tessarin: remote control of one camera through the camera maker's SDK.
 *
 * A flat C interface. Every function runs to completion on the calling
 * thread, including its sleeps and polls; call them from one thread at a
 * time. Nothing is allocated for the caller, and failures are reported only
 * through results: false, or -1 for integer results.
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

#ifdef __cplusplus
}
#endif

#endif /* TESSARIN_H */
