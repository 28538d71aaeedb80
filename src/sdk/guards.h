// Scope guards for SDK objects obtained during one call, so that each is
// released exactly once on every path out of that call.
#pragma once

#include "scrsdk.h"

namespace tessarin {

class CameraListGuard {
public:
    CameraListGuard() = default;
    ~CameraListGuard() { reset(); }
    CameraListGuard(const CameraListGuard&) = delete;
    CameraListGuard& operator=(const CameraListGuard&) = delete;

    SCRSDK::ICrEnumCameraObjectInfo** out() { return &list_; }
    SCRSDK::ICrEnumCameraObjectInfo* get() const { return list_; }
    explicit operator bool() const { return list_ != nullptr; }
    SCRSDK::ICrEnumCameraObjectInfo* operator->() const { return list_; }
    SCRSDK::ICrEnumCameraObjectInfo& operator*() const { return *list_; }

    void reset() {
        if (list_ != nullptr) {
            list_->Release();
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

    SCRSDK::CrDeviceProperty** out() { return &properties_; }
    SCRSDK::CrDeviceProperty* get() const { return properties_; }

private:
    SCRSDK::CrDeviceHandle device_;
    SCRSDK::CrDeviceProperty* properties_ = nullptr;
};

} // namespace tessarin
