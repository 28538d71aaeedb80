// The objects the SDK hands out and takes back: camera lists, camera infos and
// property arrays. Each is registered when handed out and every release comes
// back here, so that what a caller still holds, and what it gives back wrongly,
// is known in one place. Also the count of CrDeviceProperty objects callers make.
#pragma once

#include "sim/cameras.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tsim::detail {

struct State;

// A camera's record as enumeration shows it (held by a list), or a caller-owned
// copy from CreateCameraObjectInfo. `camera` is its position, or -1 for none.
class CameraInfo final : public SCRSDK::ICrCameraObjectInfo {
public:
    CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool nullModel,
               std::uint64_t config = 0);
    ~CameraInfo() = default;
    CameraInfo(const CameraInfo&) = delete;
    CameraInfo& operator=(const CameraInfo&) = delete;

    void Release() override;
    const SCRSDK::CrChar* GetMakerName() const override;
    SCRSDK::CrInt32u GetMakerNameLength() const override;
    const SCRSDK::CrChar* GetModel() const override;
    SCRSDK::CrInt32u GetModelLength() const override;
    SCRSDK::CrInt16u GetProductCode() const override;
    const SCRSDK::CrInt8u* GetSerialNumber() const override;
    SCRSDK::CrInt32u GetSerialNumberLength() const override;
    SCRSDK::CrInt32u GetTransport() const override;
    const SCRSDK::CrChar* GetTransportName() const override;
    const SCRSDK::CrChar* GetPortPath() const override;
    const SCRSDK::CrInt8u* GetNetAddress() const override;
    SCRSDK::CrInt32u GetNetAddressLength() const override;
    const SCRSDK::CrInt8u* GetFingerprint() const override;
    SCRSDK::CrInt32u GetFingerprintLength() const override;
    SCRSDK::CrInt32u GetPairingFlags() const override;

    int Camera() const { return camera_; }
    bool Owned() const { return owned_; }
    std::uint64_t Config() const { return config_; }

private:
    std::shared_ptr<const CameraRecord> record_;
    int camera_;
    bool owned_;
    bool nullModel_;
    std::uint64_t config_; // counted as live only while its configuration lasts
};

class CameraList final : public SCRSDK::ICrEnumCameraObjectInfo {
public:
    CameraList(std::vector<std::unique_ptr<CameraInfo>> items, std::uint64_t config)
        : items_(std::move(items)), config_(config) {}
    ~CameraList() = default;
    CameraList(const CameraList&) = delete;
    CameraList& operator=(const CameraList&) = delete;

    SCRSDK::CrInt32u GetCount() const override;
    const SCRSDK::ICrCameraObjectInfo* GetCameraObjectInfo(SCRSDK::CrInt32u index) const override;
    void Release() override;

    const std::vector<std::unique_ptr<CameraInfo>>& Items() const { return items_; }
    std::uint64_t Config() const { return config_; }

private:
    std::vector<std::unique_ptr<CameraInfo>> items_;
    std::uint64_t config_;
};

// What has been handed out and not given back. Guarded by State::m.
struct HandedOut {
    struct Array {
        SCRSDK::CrDeviceHandle handle = 0;
        std::uint64_t config = 0;
    };
    std::map<const SCRSDK::ICrCameraObjectInfo*, int> infos; // records in lists and copies -> camera or -1
    std::map<const SCRSDK::CrDeviceProperty*, Array> arrays; // until released, across configurations
    // Handed out under the configuration in force and not yet released.
    int lists = 0;
    int copies = 0;
    int arrayCount = 0;
};

// Hands out a list of these records (null entries stay null).
SCRSDK::ICrEnumCameraObjectInfo* HandOutListLocked(State& s, std::vector<std::unique_ptr<CameraInfo>> items);
// Hands out a caller-owned copy describing `camera` (-1: no camera).
SCRSDK::ICrCameraObjectInfo* HandOutCopyLocked(State& s, std::shared_ptr<const CameraRecord> record, int camera);
// The camera an info describes; nothing for an info the simulator did not hand out or has taken back.
std::optional<int> CameraOfLocked(const State& s, const SCRSDK::ICrCameraObjectInfo* info);
// Hands out an array of `count` properties (at least one element), read from the device `handle`.
SCRSDK::CrDeviceProperty* HandOutArrayLocked(State& s, SCRSDK::CrDeviceHandle handle, std::size_t count);
// Takes an array back: 0, or why it cannot be.
SCRSDK::CrError TakeBackArrayLocked(State& s, SCRSDK::CrDeviceHandle handle, SCRSDK::CrDeviceProperty* array);

// CrDeviceProperty objects made by callers and not destroyed.
int PropertyObjects();

} // namespace tsim::detail
