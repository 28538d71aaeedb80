/*
 * Opens the connection to a camera and sets the folder its pictures are saved to. Both connect
 * exports run ConnectCamera, which enumerates, picks a record, copies it, closes any older device,
 * connects, sets the default folder and then waits. The copy, the device handle and the connected
 * flag live in g_remote. The flag is not set here: the wait polls it until it has been raised
 * elsewhere, after Connect was given the notification sink.
 */
#include "src/connect/enumerate.h"
#include "src/module/platform.h"
#include "src/module/remote_state.h"

#include <tessarin.h>

namespace tessarin {
namespace {

constexpr const SCRSDK::CrChar* kDefaultSaveFolder = TESSARIN_WIDE("C:\\SonyA1\\Foto");
constexpr int kConnectPolls = 50;
constexpr std::uint32_t kConnectPollMs = 100;

// The loop stops at the first difference or at the end of a, so the last comparison is true only
// when both strings end together: "A1" against "A1B" compares 0 with 'B' and fails.
bool SameWide(const SCRSDK::CrChar* a, const SCRSDK::CrChar* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

const SCRSDK::ICrCameraObjectInfo* FirstCamera(const SCRSDK::ICrEnumCameraObjectInfo& list) {
    if (list.GetCount() == 0) {
        return nullptr;
    }
    return list.GetCameraObjectInfo(0);
}

const SCRSDK::ICrCameraObjectInfo* CameraByModel(const SCRSDK::ICrEnumCameraObjectInfo& list,
                                                 const SCRSDK::CrChar* model) {
    for (SCRSDK::CrInt32u i = 0; i < list.GetCount(); ++i) {
        const SCRSDK::ICrCameraObjectInfo* record = list.GetCameraObjectInfo(i);
        if (record == nullptr) {
            continue;
        }
        const SCRSDK::CrChar* name = record->GetModel();
        if (name != nullptr && SameWide(name, model)) {
            return record;
        }
    }
    return nullptr;
}

// Takes the fields out of an enumerated record into a new object, so that the list can be reset
// before Connect uses the information.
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

// The connect procedure shared by both connect functions; a null model selects
// the first camera.
bool ConnectCamera(const SCRSDK::CrChar* model) {
    if (!IsInitialised()) {
        return false;
    }
    // The flag alone is not enough: a late notice for a device no longer held
    // raises it with no handle, and every control call would then fail.
    if (IsLive()) {
        // A live connection counts as success whatever model was asked for, and no enumeration is
        // made.
        return true;
    }
    CameraListGuard list;
    if (!EnumerateCameras(list)) {
        return false;
    }
    const SCRSDK::ICrCameraObjectInfo* record = model == nullptr ? FirstCamera(*list) : CameraByModel(*list, model);
    if (record == nullptr) {
        return false;
    }
    // Nothing held from before is touched until a record has been found, so a failed enumeration
    // or an unknown model leaves the earlier state alone.
    ReleaseCameraInfo();
    g_remote.cameraInfo = CopyCameraInfo(*record);
    // Only after the copy, because record comes from this list.
    list.Reset();
    if (g_remote.cameraInfo == nullptr) {
        return false;
    }

    // A device still held from an earlier connection (down, or never confirmed)
    // is closed here; overwriting its handle would leak it.
    CloseDevice();
    // Has to come before Connect, or it could undo what the notification sink records for the new
    // connection.
    ResetSession();

    if (SCRSDK::Connect(g_remote.cameraInfo, NotificationSink(), &g_remote.deviceHandle, 0, 1, nullptr, nullptr,
                        nullptr, 0, 0) != SCRSDK::CrError_None) {
        g_remote.deviceHandle = 0;
        ReleaseCameraInfo();
        return false;
    }
    // From here on a failure keeps the handle and the camera information. The next ConnectCamera
    // closes that device before it connects again.
    if (SCRSDK::SetSaveInfo(g_remote.deviceHandle, kDefaultSaveFolder, TESSARIN_WIDE(""), -1) != SCRSDK::CrError_None) {
        return false;
    }
    // Waits up to 50 times 100 ms, about five seconds. The read after the loop catches a flag
    // raised during the last sleep.
    for (int i = 0; i < kConnectPolls; ++i) {
        if (g_remote.connected.load()) {
            return true;
        }
        SleepFor(kConnectPollMs);
    }
    return g_remote.connected.load();
}

} // namespace
} // namespace tessarin

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_ConnectFirstCamera(void) noexcept {
    return tessarin::ConnectCamera(nullptr);
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_ConnectCameraByModel(const TessarinChar* model) noexcept {
    // Null must be refused here, since ConnectCamera would take it as a request for the first
    // camera.
    if (model == nullptr || model[0] == 0) {
        return false;
    }
    return tessarin::ConnectCamera(model);
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_IsConnected(void) noexcept {
    return tessarin::g_remote.connected.load();
}

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_SetSavePath(const TessarinChar* path) noexcept {
    if (!tessarin::IsLive() || path == nullptr || path[0] == 0) {
        return false;
    }
    // Lasts for this connection only: ConnectCamera sets kDefaultSaveFolder again each time it
    // connects.
    return SCRSDK::SetSaveInfo(tessarin::g_remote.deviceHandle, path, TESSARIN_WIDE(""), -1) == SCRSDK::CrError_None;
}
