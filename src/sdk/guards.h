// Scope guards for SDK objects obtained during one call, so that each is
// released exactly once on every path out of that call.
#pragma once

#include "scrsdk.h"

namespace SCRSDK {

class CameraListGuard {
public:
    CameraListGuard() = default;
    ~CameraListGuard() { reset(); }
    CameraListGuard(const CameraListGuard&) = delete;
    CameraListGuard& operator=(const CameraListGuard&) = delete;

    ICrEnumCameraObjectInfo** out() { return &list_; }
    ICrEnumCameraObjectInfo* get() const { return list_; }
    explicit operator bool() const { return list_ != nullptr; }
    ICrEnumCameraObjectInfo* operator->() const { return list_; }
    ICrEnumCameraObjectInfo& operator*() const { return *list_; }

    void reset() {
        if (list_ != nullptr) {
            list_->Release();
            list_ = nullptr;
        }
    }

private:
    ICrEnumCameraObjectInfo* list_ = nullptr;
};

class PropertyArrayGuard {
public:
    explicit PropertyArrayGuard(CrDeviceHandle device) : device_(device) {}
    ~PropertyArrayGuard() {
        if (properties_ != nullptr) {
            ReleaseDeviceProperties(device_, properties_);
        }
    }
    PropertyArrayGuard(const PropertyArrayGuard&) = delete;
    PropertyArrayGuard& operator=(const PropertyArrayGuard&) = delete;

    CrDeviceProperty** out() { return &properties_; }
    CrDeviceProperty* get() const { return properties_; }

private:
    CrDeviceHandle device_;
    CrDeviceProperty* properties_ = nullptr;
};

} // namespace SCRSDK
