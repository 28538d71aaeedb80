/*
 * Owns the module-wide `g_remote` and the steps that bring it up and tear it down. Handle, pointer
 * and SDK flag are cleared once their resource is released, so disconnecting or releasing twice
 * does no harm.
 */
#include "src/module/failure.h"
#include "src/module/remote_state.h"

#include <tessarin.h>

namespace tessarin {

constinit RemoteState g_remote;

void CloseDevice() {
    if (g_remote.deviceHandle != 0) {
        SCRSDK::Disconnect(g_remote.deviceHandle);
        SCRSDK::ReleaseDevice(g_remote.deviceHandle);
        g_remote.deviceHandle = 0;
    }
}

void ReleaseCameraInfo() {
    if (g_remote.cameraInfo != nullptr) {
        g_remote.cameraInfo->Release();
        g_remote.cameraInfo = nullptr;
    }
}

void ResetSession() {
    g_remote.connected.store(false);
    g_remote.capturedCount.store(0);
    g_remote.downloadCount.store(0);
}

void EndConnection() {
    CloseDevice();
    ReleaseCameraInfo();
    // Comes last, so a notice that raises the flag during the closing is wiped too.
    ResetSession();
}

} // namespace tessarin

using tessarin::g_remote;

extern "C" TESSARIN_API bool TESSARIN_CALL Sony_Initialize(void) noexcept {
    // Calls are not counted: one `Sony_Release` undoes them all.
    if (g_remote.sdkInitialized) {
        return tessarin::Succeed(true);
    }
    if (!SCRSDK::Init(0)) {
        return tessarin::Refused(SCRSDK::CrError_None);
    }
    g_remote.sdkInitialized = true;
    return tessarin::Succeed(true);
}

extern "C" TESSARIN_API void TESSARIN_CALL Sony_Disconnect(void) noexcept {
    tessarin::EndConnection();
    tessarin::SucceedCall();
}

extern "C" TESSARIN_API void TESSARIN_CALL Sony_Release(void) noexcept {
    tessarin::EndConnection();
    if (g_remote.sdkInitialized) {
        SCRSDK::Release();
        g_remote.sdkInitialized = false;
    }
    tessarin::SucceedCall();
}
