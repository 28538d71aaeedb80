// The module-wide state and the preconditions built on it.
#pragma once

#include "src/sdk/scrsdk.h"

#include <atomic>
#include <cstdint>

// Wide string literals in the SDK's character type.
#if defined(_WIN32)
#define TESSARIN_WIDE(s) L##s
#else
#define TESSARIN_WIDE(s) u##s
#endif

namespace tessarin {

struct RemoteState {
    SCRSDK::CrDeviceHandle deviceHandle = 0;
    SCRSDK::ICrCameraObjectInfo* cameraInfo = nullptr;
    // Shared with the SDK's notification threads.
    std::atomic<bool> connected{false};
    bool sdkInitialized = false;
    std::atomic<std::int32_t> capturedCount{0};
    std::atomic<std::int32_t> downloadCount{0};
};

extern constinit RemoteState g_remote;

inline bool IsInitialised() {
    return g_remote.sdkInitialized;
}
inline bool IsLive() {
    return g_remote.connected.load() && g_remote.deviceHandle != 0;
}

// Disconnects and releases the device held, if any, and forgets its handle.
void CloseDevice();
// Releases the camera-info copy held, if any.
void ReleaseCameraInfo();
// Clears the connected flag and both counters: the start of every session.
void ResetSession();
// Closes the device, frees the camera-info copy and resets the session.
void EndConnection();

// The one static notification object every connect hands to the SDK.
SCRSDK::IDeviceCallback* NotificationSink();

} // namespace tessarin
