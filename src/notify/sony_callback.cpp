/*
 * Turns SDK notifications into shared state, trace text and listener events. Each handler that
 * acts first updates the connected flag or a counter in g_remote if the notification affects one,
 * then writes its trace, then calls Emit. The exported functions at the end read or reset the same
 * counters and install the listener that Emit calls. The flag and counters are atomic because
 * notifications arrive on the SDK's threads while a host may be calling the exports.
 */
#include "src/notify/sony_callback.h"

#include "src/module/failure.h"
#include "src/module/listener_slot.h"
#include "src/module/platform.h"
#include "src/module/remote_state.h"
#include "src/sdk/values.h"

#include <tessarin.h>

namespace tessarin {
namespace {

// Constant-initialised: no construction or destruction at run time.
constinit SonyCallback g_callback;
ListenerSlot<TessarinEventListener> g_eventListener;

// The count a fetch_add made, wrapping as the atomic does rather than
// overflowing a signed int.
std::int32_t After(std::int32_t previous) {
    // fetch_add returns the value before the addition, so 0 becomes 1 here, and 2147483647 becomes
    // -2147483648, matching what the atomic now holds.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(previous) + 1U);
}

// Last in each handler: the flag, the counters and the trace are already as
// the event says.
void Emit(TessarinEventKind kind, std::int32_t count, SCRSDK::CrInt32u code, const SCRSDK::CrChar* path = nullptr) {
    // The event is a local and path is the caller's pointer, not a copy, so the address passed on
    // is good only until this function returns. Handlers without a counter pass -1 as count.
    const TessarinEvent event{sizeof(TessarinEvent), static_cast<std::int32_t>(kind), count, code, path};
    g_eventListener.Call(&event);
}

// Sends three separate pieces; the end-to-end test counts them and expects the name as a piece of
// its own.
void LogPieces(const SCRSDK::CrChar* heading, const SCRSDK::CrChar* name) {
    DebugLog(heading);
    DebugLog(name);
    DebugLog(TESSARIN_WIDE("\n"));
}

} // namespace

// The object is static, so the caller borrows the pointer and must not free it.
SCRSDK::IDeviceCallback* NotificationSink() {
    return &g_callback;
}

// Writes 26 characters: 16 of prefix, 8 digits, the newline and the terminator.
void FormatWarning(SCRSDK::CrInt32u code, SCRSDK::CrChar* out) {
    constexpr SCRSDK::CrChar kPrefix[] = TESSARIN_WIDE("SONY WARNING: 0x");
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::size_t n = 0;
    // The array includes its terminating zero, which is skipped so that the digits follow
    // directly.
    for (const SCRSDK::CrChar c : kPrefix) {
        if (c != 0) {
            out[n++] = c;
        }
    }
    // Takes the highest four bits first: for 0x0002001A, shift 16 yields '2' and shift 0 yields
    // 'A'.
    for (int shift = 28; shift >= 0; shift -= 4) {
        out[n++] = static_cast<SCRSDK::CrChar>(kDigits[(code >> shift) & 0xFu]);
    }
    out[n++] = TESSARIN_WIDE('\n');
    out[n] = 0;
}

void SonyCallback::OnConnected(SCRSDK::CrInt32u version) {
    g_remote.connected.store(true);
    DebugLog(TESSARIN_WIDE("SONY: camera connected\n"));
    Emit(TESSARIN_EVENT_CONNECTED, -1, version);
}

void SonyCallback::OnDisconnected(SCRSDK::CrInt32u error) {
    g_remote.connected.store(false);
    DebugLog(TESSARIN_WIDE("SONY: camera disconnected\n"));
    Emit(TESSARIN_EVENT_DISCONNECTED, -1, error);
}

void SonyCallback::OnCompleteDownload(SCRSDK::CrChar* filename, SCRSDK::CrInt32u type) {
    // Counted even when filename is null; only the trace depends on the name.
    const std::int32_t count = After(g_remote.downloadCount.fetch_add(1));
    if (filename != nullptr) {
        LogPieces(TESSARIN_WIDE("SONY DOWNLOAD COMPLETE: "), filename);
    }
    Emit(TESSARIN_EVENT_DOWNLOAD_COMPLETED, count, type, filename);
}

void SonyCallback::OnContentsTransfer(SCRSDK::CrInt32u notify, SCRSDK::CrInt32u, SCRSDK::CrChar* filename) {
    if (notify == kNotifyTransferStarted) {
        DebugLog(TESSARIN_WIDE("SONY: file transfer started\n"));
        Emit(TESSARIN_EVENT_TRANSFER_STARTED, -1, notify);
    } else if (notify == kNotifyTransferCompleted) {
        DebugLog(TESSARIN_WIDE("SONY: file transfer completed\n"));
        if (filename != nullptr) {
            LogPieces(TESSARIN_WIDE("SONY FILE: "), filename);
        }
        Emit(TESSARIN_EVENT_TRANSFER_COMPLETED, -1, notify, filename);
    } else {
        DebugLog(TESSARIN_WIDE("SONY: file transfer error\n"));
        Emit(TESSARIN_EVENT_TRANSFER_ERROR, -1, notify);
    }
}

void SonyCallback::OnWarning(SCRSDK::CrInt32u warning) {
    // A capture arrives as a warning code; the early return keeps it from also being reported as a
    // warning event.
    if (warning == kWarnImageCaptured) {
        const std::int32_t count = After(g_remote.capturedCount.fetch_add(1));
        DebugLog(TESSARIN_WIDE("SONY: image captured\n"));
        Emit(TESSARIN_EVENT_CAPTURED, count, warning);
        return;
    }
    SCRSDK::CrChar messaggio[100];
    FormatWarning(warning, messaggio);
    DebugLog(messaggio);
    Emit(TESSARIN_EVENT_WARNING, -1, warning);
}

void SonyCallback::OnError(SCRSDK::CrInt32u error) {
    // Clears only the flag; the device handle is not closed here.
    g_remote.connected.store(false);
    DebugLog(TESSARIN_WIDE("SONY: SDK error\n"));
    Emit(TESSARIN_EVENT_SDK_ERROR, -1, error);
}

} // namespace tessarin

using tessarin::g_remote;

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetCapturedCount(void) noexcept {
    return tessarin::Succeed(g_remote.capturedCount.load());
}

// A capture landing after this store counts from 0 again.
extern "C" TESSARIN_API void TESSARIN_CALL Sony_ResetCapturedCount(void) noexcept {
    g_remote.capturedCount.store(0);
    tessarin::SucceedCall();
}

extern "C" TESSARIN_API int32_t TESSARIN_CALL Sony_GetDownloadCount(void) noexcept {
    return tessarin::Succeed(g_remote.downloadCount.load());
}

extern "C" TESSARIN_API void TESSARIN_CALL Sony_ResetDownloadCount(void) noexcept {
    g_remote.downloadCount.store(0);
    tessarin::SucceedCall();
}

extern "C" TESSARIN_API void TESSARIN_CALL Tessarin_SetEventListener(TessarinEventListener listener,
                                                                     void* context) noexcept {
    tessarin::g_eventListener.Set(listener, context);
    tessarin::SucceedCall();
}
