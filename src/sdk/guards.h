// Scope guards for SDK objects obtained during one call, so that each is
// released exactly once on every path out of that call.
#pragma once

#include "src/sdk/scrsdk.h"

namespace tessarin {

// Owns at most one camera list: an SDK call fills it through Out, and the destructor or an earlier
// Reset releases it. The property guard below works alike, but also keeps the device handle its
// release call needs. Copying is disabled in both, since two owners would release the same object
// twice.
class CameraListGuard {
public:
    CameraListGuard() = default;
    ~CameraListGuard() { Reset(); }
    CameraListGuard(const CameraListGuard&) = delete;
    CameraListGuard& operator=(const CameraListGuard&) = delete;

    SCRSDK::ICrEnumCameraObjectInfo** Out() { return &list_; }
    SCRSDK::ICrEnumCameraObjectInfo* Get() const { return list_; }
    explicit operator bool() const { return list_ != nullptr; }
    SCRSDK::ICrEnumCameraObjectInfo* operator->() const { return list_; }
    SCRSDK::ICrEnumCameraObjectInfo& operator*() const { return *list_; }

    void Reset() {
        if (list_ != nullptr) {
            list_->Release();
            // Cleared so that the destructor does nothing after an explicit Reset.
            list_ = nullptr;
        }
    }

private:
    SCRSDK::ICrEnumCameraObjectInfo* list_ = nullptr;
};

class PropertyArrayGuard {
public:
    explicit PropertyArrayGuard(SCRSDK::CrDeviceHandle device) : device_(device) {}
    ~PropertyArrayGuard() {
        if (properties_ != nullptr) {
            SCRSDK::ReleaseDeviceProperties(device_, properties_);
        }
    }
    PropertyArrayGuard(const PropertyArrayGuard&) = delete;
    PropertyArrayGuard& operator=(const PropertyArrayGuard&) = delete;

    // Pass this while the guard is empty; an array already held would be overwritten and not
    // released.
    SCRSDK::CrDeviceProperty** Out() { return &properties_; }
    SCRSDK::CrDeviceProperty* Get() const { return properties_; }

private:
    SCRSDK::CrDeviceHandle device_;
    SCRSDK::CrDeviceProperty* properties_ = nullptr;
};

} // namespace tessarin
