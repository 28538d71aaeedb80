/*
 * Picks a camera from a fresh enumeration, opens it and waits until the SDK's notification threads
 * raise the connected flag in `g_remote`. The exported connect functions differ only in the
 * matcher and key they hand to one shared procedure, which replaces the camera-info copy and
 * device handle of an earlier connection. `Sony_Initialize` must have succeeded first. A connect
 * that opens a device sets the default save folder, so `Sony_SetSavePath` belongs after it.
 */
#include "src/connect/enumerate.h"
#include "src/connect/serial_text.h"
#include "src/module/failure.h"
#include "src/module/platform.h"
#include "src/module/remote_state.h"

#include <tessarin.h>

namespace tessarin {
namespace {

constexpr const SCRSDK::CrChar* kDefaultSaveFolder = TESSARIN_WIDE("C:\\SonyA1\\Foto");
// 50 polls of 100 ms give the connection notice at least 5 seconds to arrive.
constexpr int kConnectPolls = 50;
constexpr std::uint32_t kConnectPollMs = 100;

bool SameWide(const SCRSDK::CrChar* a, const SCRSDK::CrChar* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    // True only if both texts ended together: for "ab" and "abc" the loop stops at the NUL of the
    // first, which differs from 'c'. Case counts, and neither pointer may be null.
    return *a == *b;
}

// Which camera a connect picks: a record and the key it was asked for.
using Matches = bool (*)(const SCRSDK::ICrCameraObjectInfo& record, const SCRSDK::CrChar* key);

bool ModelMatches(const SCRSDK::ICrCameraObjectInfo& record, const SCRSDK::CrChar* model) {
    const SCRSDK::CrChar* name = record.GetModel();
    return name != nullptr && SameWide(name, model);
}

bool SerialMatches(const SCRSDK::ICrCameraObjectInfo& record, const SCRSDK::CrChar* serial) {
    const SerialText text(record);
    // Without the `Empty` test, a record with no serial would equal an empty key.
    return !text.Empty() && text.Equals(serial);
}

// The first record that matches, positions walked in order with the count
// read again at each; null records are passed over.
const SCRSDK::ICrCameraObjectInfo* FindCamera(const SCRSDK::ICrEnumCameraObjectInfo& list, Matches matches,
                                              const SCRSDK::CrChar* key) {
    for (SCRSDK::CrInt32u i = 0; i < list.GetCount(); ++i) {
        const SCRSDK::ICrCameraObjectInfo* record = list.GetCameraObjectInfo(i);
        if (record != nullptr && matches(*record, key)) {
            return record;
        }
    }
    return nullptr;
}

// Builds a camera object apart from the list, because the list is dropped before the connection is
// made. The caller owns the result, which may be null, and gives it back through
// `ReleaseCameraInfo`.
SCRSDK::ICrCameraObjectInfo* CopyCameraInfo(const SCRSDK::ICrCameraObjectInfo& r) {
    const SCRSDK::CrChar* maker = r.GetMakerName();
    const SCRSDK::CrChar* model = r.GetModel();
    const SCRSDK::CrInt16u productCode = r.GetProductCode();
    const SCRSDK::CrInt32u transport = r.GetTransport();
    const SCRSDK::CrInt32u serialLength = r.GetSerialNumberLength();
    const SCRSDK::CrInt8u* serial = r.GetSerialNumber();
    const SCRSDK::CrChar* port = r.GetPortPath();
    const SCRSDK::CrInt8u* netAddress = r.GetNetAddress();
    const SCRSDK::CrInt8u* fingerprint = r.GetFingerprint();
    const SCRSDK::CrInt32u pairing = r.GetPairingFlags();
    return SCRSDK::CreateCameraObjectInfo(maker, model, productCode, transport, serialLength, serial, port, netAddress,
                                          fingerprint, pairing);
}

// The connect procedure shared by every connect function; without `matches`
// it takes the first camera.
bool ConnectCamera(Matches matches, const SCRSDK::CrChar* key) {
    if (!IsInitialised()) {
        return Fail(TESSARIN_FAILURE_NOT_INITIALISED);
    }
    // The flag alone is not enough: a late notice for a device no longer held
    // raises it with no handle, and every control call would then fail.
    if (IsLive()) {
        // The key is not looked at here: while one camera is live, asking for another also answers
        // true. Switching takes a `Sony_Disconnect` first.
        return Succeed(true);
    }
    CameraListGuard list;
    if (const SCRSDK::CrError error = EnumerateCameras(list); error != SCRSDK::CrError_None || !list) {
        return Refused(error);
    }
    const SCRSDK::ICrCameraObjectInfo* record = nullptr;
    if (matches != nullptr) {
        record = FindCamera(*list, matches, key);
        if (record == nullptr) {
            return Fail(TESSARIN_FAILURE_NO_SUCH_CAMERA);
        }
    } else {
        if (list->GetCount() == 0) {
            return Fail(TESSARIN_FAILURE_NO_SUCH_CAMERA);
        }
        // Only position 0 is tried; a null record there is a refusal, not passed over as in
        // `FindCamera`.
        record = list->GetCameraObjectInfo(0);
        if (record == nullptr) {
            return Refused(SCRSDK::CrError_None);
        }
    }
    ReleaseCameraInfo();
    // `record` comes from the list, so it must be copied before `list.Reset()`.
    g_remote.cameraInfo = CopyCameraInfo(*record);
    list.Reset();
    if (g_remote.cameraInfo == nullptr) {
        return Refused(SCRSDK::CrError_None);
    }

    // A device still held from an earlier connection (down, or never confirmed)
    // is closed here; overwriting its handle would leak it.
    CloseDevice();
    // Must come before `Connect`: the notice may arrive on another thread at once, and clearing
    // the flag afterwards would lose it and let the wait below run out.
    ResetSession();

    if (const SCRSDK::CrError error = SCRSDK::Connect(g_remote.cameraInfo, NotificationSink(), &g_remote.deviceHandle,
                                                      0, 1, nullptr, nullptr, nullptr, 0, 0);
        error != SCRSDK::CrError_None) {
        // Zeroed so that neither `IsLive` nor `CloseDevice` takes a failed connect for a held
        // device.
        g_remote.deviceHandle = 0;
        ReleaseCameraInfo();
        return Refused(error);
    }
    if (const SCRSDK::CrError error =
            SCRSDK::SetSaveInfo(g_remote.deviceHandle, kDefaultSaveFolder, TESSARIN_WIDE(""), -1);
        error != SCRSDK::CrError_None) {
        // The handle and the camera-info copy stay in `g_remote`; `Sony_Disconnect` or
        // `Sony_Release` gives them up.
        return Refused(error);
    }
    for (int i = 0; i < kConnectPolls; ++i) {
        if (g_remote.connected.load()) {
            return Succeed(true);
        }
        SleepFor(kConnectPollMs);
    }
    // Catches a notice that came during the last sleep, after the loop's final look.
    if (g_remote.connected.load()) {
        return Succeed(true);
    }
    // The device is not closed, so a later notice can still make it live. The next connect then
    // answers true at once; without that notice it closes this device and starts again.
    return Fail(TESSARIN_FAILURE_NO_CONNECTION_NOTICE);
}

} // namespace
} // namespace tessarin

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_ConnectFirstCamera(void) noexcept {
    return tessarin::ConnectCamera(nullptr, nullptr);
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_ConnectCameraByModel(const TessarinChar* model) noexcept {
    // The matchers read the key without a null check, so null has to stop here.
    if (model == nullptr || model[0] == 0) {
        return tessarin::Fail(TESSARIN_FAILURE_BAD_ARGUMENT);
    }
    return tessarin::ConnectCamera(&tessarin::ModelMatches, model);
}

extern "C" TESSARIN_API bool TESSARIN_CALL Tessarin_ConnectCameraBySerial(const TessarinChar* serial) noexcept {
    if (serial == nullptr || serial[0] == 0) {
        return tessarin::Fail(TESSARIN_FAILURE_BAD_ARGUMENT);
    }
    // The key must have the form `SerialText` produces: bytes 0x01 0xAB match "01AB" but not
    // "01ab".
    return tessarin::ConnectCamera(&tessarin::SerialMatches, serial);
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_IsConnected(void) noexcept {
    if (!tessarin::g_remote.connected.load()) {
        // This replaces the thread's last failure, so read the reason of a failed connect before
        // polling here.
        return tessarin::Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    return tessarin::Succeed(true);
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_SetSavePath(const TessarinChar* path) noexcept {
    using namespace tessarin;
    if (path == nullptr || path[0] == 0) {
        return Fail(TESSARIN_FAILURE_BAD_ARGUMENT);
    }
    if (!IsLive()) {
        return Fail(TESSARIN_FAILURE_NOT_CONNECTED);
    }
    if (const SCRSDK::CrError error = SCRSDK::SetSaveInfo(g_remote.deviceHandle, path, TESSARIN_WIDE(""), -1);
        error != SCRSDK::CrError_None) {
        return Refused(error);
    }
    return Succeed(true);
}
