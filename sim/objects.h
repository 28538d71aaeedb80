// The objects the SDK hands out and takes back: camera lists, camera infos and
// property arrays. Each is registered when handed out and every release comes
// back here, so that what a caller still holds, and what it gives back or uses
// wrongly, is known in one place. Also the count of CrDeviceProperty objects
// callers make, and the record of misuses.
#pragma once

#include "sim/cameras.h"
#include "sim/state_lock.h"

#include <tessarin_sim/control.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tsim::detail {

struct State;
class OpCall;

// Released lists, infos and arrays stay allocated as tombstones, so that a
// later use of one is a misuse the simulator sees rather than undefined
// behaviour; beyond this many of a kind, the oldest is freed.
constexpr std::size_t kTombstones = 1024;

// Counts a misuse and prints its line on stderr. Never throws.
void ReportMisuse(MisuseKind kind, std::string what) noexcept;
template <typename Describe> void ReportMisuseOf(MisuseKind kind, Describe describe) noexcept {
    try {
        ReportMisuse(kind, describe());
    } catch (...) {
        ReportMisuse(kind, std::string());
    }
}
std::size_t MisuseTotal();
std::vector<Misuse> KeptMisuses();
void ForgetMisuses();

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
    std::uint64_t Config() const { return config_; }
    bool Released() const { return released_.load(); }
    void MarkReleased() { released_.store(true); }
    // A copy's id, or the list's id and the record's place in it.
    void Place(std::uint32_t id, std::uint32_t index) {
        id_ = id;
        index_ = index;
    }
    // "camera info 2", "record 0 of camera list 1"
    std::string Name() const;
    // " after its release", " after its list's release"
    const char* Gone() const;

private:
    // False, and a misuse, once it has been released.
    bool Usable(const char* member) const;

    std::shared_ptr<const CameraRecord> record_;
    int camera_;
    bool owned_;
    bool nullModel_;
    std::uint64_t config_; // counted as live only while its configuration lasts
    std::uint32_t id_ = 0;
    std::uint32_t index_ = 0;
    std::atomic<bool> released_{false};
};

class CameraList final : public SCRSDK::ICrEnumCameraObjectInfo {
public:
    CameraList(std::vector<std::unique_ptr<CameraInfo>> items, std::uint32_t id, std::uint64_t config)
        : items_(std::move(items)), id_(id), config_(config) {}
    ~CameraList() = default;
    CameraList(const CameraList&) = delete;
    CameraList& operator=(const CameraList&) = delete;

    SCRSDK::CrInt32u GetCount() const override;
    const SCRSDK::ICrCameraObjectInfo* GetCameraObjectInfo(SCRSDK::CrInt32u index) const override;
    void Release() override;

    const std::vector<std::unique_ptr<CameraInfo>>& Items() const { return items_; }
    std::uint64_t Config() const { return config_; }
    bool Released() const { return released_.load(); }
    // Marks the list and its records released.
    void Retire();
    std::string Name() const; // "camera list 1"

private:
    std::vector<std::unique_ptr<CameraInfo>> items_;
    std::uint32_t id_;
    std::uint64_t config_;
    std::atomic<bool> released_{false};
};

// What has been handed out and not given back.
struct HandedOut {
    // Records of lists and copies by address, live or tombstones, so that an
    // info passed in is looked up before anything of it is touched.
    std::map<const SCRSDK::ICrCameraObjectInfo*, const CameraInfo*> infos TESSARIN_GUARDED_BY(StateMutex());
    std::deque<std::unique_ptr<CameraList>> releasedLists TESSARIN_GUARDED_BY(StateMutex()); // tombstones, oldest first
    std::deque<std::unique_ptr<CameraInfo>> releasedCopies TESSARIN_GUARDED_BY(StateMutex());
    // Handed out under the configuration in force and not yet released.
    int lists TESSARIN_GUARDED_BY(StateMutex()) = 0;
    int copies TESSARIN_GUARDED_BY(StateMutex()) = 0;
    int arrayCount TESSARIN_GUARDED_BY(StateMutex()) = 0;
    // Ids for the log, from 1 in each configuration.
    std::uint32_t nextList TESSARIN_GUARDED_BY(StateMutex()) = 1;
    std::uint32_t nextCopy TESSARIN_GUARDED_BY(StateMutex()) = 1;
    std::uint32_t nextArray TESSARIN_GUARDED_BY(StateMutex()) = 1;
};

// Hands out a list of these records (null entries stay null).
SCRSDK::ICrEnumCameraObjectInfo* HandOutListLocked(State& s, std::vector<std::unique_ptr<CameraInfo>> items,
                                                   std::uint32_t* id) TESSARIN_REQUIRES(StateMutex());
// Hands out a caller-owned copy describing `camera` (-1: no camera).
SCRSDK::ICrCameraObjectInfo* HandOutCopyLocked(State& s, std::shared_ptr<const CameraRecord> record, int camera,
                                               std::uint32_t* id) TESSARIN_REQUIRES(StateMutex());
// The record or copy at that address, live or released; null for one the simulator did not hand out.
const CameraInfo* FindInfoLocked(const State& s, const SCRSDK::ICrCameraObjectInfo* info)
    TESSARIN_REQUIRES(StateMutex());
// Hands out an array of `count` properties (at least one element), read from the device `handle`.
SCRSDK::CrDeviceProperty* HandOutArrayLocked(State& s, SCRSDK::CrDeviceHandle handle, std::size_t count)
    TESSARIN_REQUIRES(StateMutex());
// Takes an array back: 0, or why it cannot be (a misuse is marked in `call`).
SCRSDK::CrError TakeBackArrayLocked(State& s, OpCall& call, SCRSDK::CrDeviceHandle handle,
                                    SCRSDK::CrDeviceProperty* array) TESSARIN_REQUIRES(StateMutex());

// Frees every tombstone, and the property arrays of earlier configurations
// never given back.
void ForgetHandedOutLocked(State& s) TESSARIN_REQUIRES(StateMutex());

// CrDeviceProperty objects made by callers and not destroyed.
int PropertyObjects();

} // namespace tsim::detail
