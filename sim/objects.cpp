// Camera lists, camera infos and property arrays: made, handed out, taken back.
// And CrDeviceProperty itself, which counts the objects callers make.
#include "sim/objects.h"

#include "sim/state.h"

#include <atomic>

namespace tsim::detail {
namespace {

std::atomic<int> g_propertyObjects{0};
// Set while the simulator makes or frees the arrays it hands out, which
// count as property arrays, not as caller objects.
thread_local bool g_simOwned = false;

class SimOwned {
public:
    SimOwned() { g_simOwned = true; }
    ~SimOwned() { g_simOwned = false; }
    SimOwned(const SimOwned&) = delete;
    SimOwned& operator=(const SimOwned&) = delete;
};

SCRSDK::CrInt32u LengthOf(const CrString& s) {
    return static_cast<SCRSDK::CrInt32u>(s.size());
}

} // namespace

SCRSDK::ICrEnumCameraObjectInfo* HandOutListLocked(State& s, std::vector<std::unique_ptr<CameraInfo>> items) {
    for (const auto& item : items) {
        if (item) {
            s.objects.infos[item.get()] = item->Camera();
        }
    }
    auto* list = new CameraList(std::move(items), s.configGen);
    ++s.objects.lists;
    return list;
}

SCRSDK::ICrCameraObjectInfo* HandOutCopyLocked(State& s, std::shared_ptr<const CameraRecord> record, int camera) {
    auto* made = new CameraInfo(std::move(record), camera, true, false, s.configGen);
    s.objects.infos[made] = camera;
    ++s.objects.copies;
    return made;
}

std::optional<int> CameraOfLocked(const State& s, const SCRSDK::ICrCameraObjectInfo* info) {
    const auto it = s.objects.infos.find(info);
    if (it == s.objects.infos.end()) {
        return std::nullopt;
    }
    return it->second;
}

SCRSDK::CrDeviceProperty* HandOutArrayLocked(State& s, SCRSDK::CrDeviceHandle handle, std::size_t count) {
    SCRSDK::CrDeviceProperty* array = nullptr;
    {
        const SimOwned owned;
        array = new SCRSDK::CrDeviceProperty[std::max<std::size_t>(count, 1)];
    }
    s.objects.arrays[array] = HandedOut::Array{handle, s.configGen};
    ++s.objects.arrayCount;
    return array;
}

SCRSDK::CrError TakeBackArrayLocked(State& s, SCRSDK::CrDeviceHandle handle, SCRSDK::CrDeviceProperty* array) {
    const auto it = s.objects.arrays.find(array);
    if (array == nullptr || it == s.objects.arrays.end()) {
        return kErrInvalidParam;
    }
    if (it->second.handle != handle) {
        return kErrInvalidHandle;
    }
    if (it->second.config == s.configGen) {
        --s.objects.arrayCount;
    }
    s.objects.arrays.erase(it);
    const SimOwned owned;
    delete[] array;
    return SCRSDK::CrError_None;
}

int PropertyObjects() {
    return g_propertyObjects.load();
}

CameraInfo::CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool nullModel,
                       std::uint64_t config)
    : record_(std::move(record)), camera_(camera), owned_(owned), nullModel_(nullModel), config_(config) {}

void CameraInfo::Release() {
    if (!owned_) {
        return; // freed with its list
    }
    {
        State& s = GlobalState();
        const std::lock_guard lock(s.m);
        s.objects.infos.erase(this);
        if (config_ == s.configGen) {
            --s.objects.copies;
        }
    }
    delete this;
}

const SCRSDK::CrChar* CameraInfo::GetMakerName() const {
    return record_->maker.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetMakerNameLength() const {
    return LengthOf(record_->maker);
}
const SCRSDK::CrChar* CameraInfo::GetModel() const {
    return nullModel_ ? nullptr : record_->model.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetModelLength() const {
    return nullModel_ ? 0 : LengthOf(record_->model);
}
SCRSDK::CrInt16u CameraInfo::GetProductCode() const {
    return record_->productCode;
}
const SCRSDK::CrInt8u* CameraInfo::GetSerialNumber() const {
    return record_->serial.empty() ? nullptr : record_->serial.data();
}
SCRSDK::CrInt32u CameraInfo::GetSerialNumberLength() const {
    return record_->serialLength;
}
SCRSDK::CrInt32u CameraInfo::GetTransport() const {
    return record_->transport;
}
const SCRSDK::CrChar* CameraInfo::GetTransportName() const {
    return record_->transportName.c_str();
}
const SCRSDK::CrChar* CameraInfo::GetPortPath() const {
    return record_->portPath.c_str();
}
const SCRSDK::CrInt8u* CameraInfo::GetNetAddress() const {
    return record_->netAddress.empty() ? nullptr : record_->netAddress.data();
}
SCRSDK::CrInt32u CameraInfo::GetNetAddressLength() const {
    return record_->netAddress.empty() ? 0 : kNetAddressLength;
}
const SCRSDK::CrInt8u* CameraInfo::GetFingerprint() const {
    return record_->fingerprint.empty() ? nullptr : record_->fingerprint.data();
}
SCRSDK::CrInt32u CameraInfo::GetFingerprintLength() const {
    return record_->fingerprint.empty() ? 0 : kFingerprintLength;
}
SCRSDK::CrInt32u CameraInfo::GetPairingFlags() const {
    return record_->pairingFlags;
}

SCRSDK::CrInt32u CameraList::GetCount() const {
    return static_cast<SCRSDK::CrInt32u>(items_.size());
}

const SCRSDK::ICrCameraObjectInfo* CameraList::GetCameraObjectInfo(SCRSDK::CrInt32u index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

void CameraList::Release() {
    {
        State& s = GlobalState();
        const std::lock_guard lock(s.m);
        for (const auto& item : items_) {
            if (item) {
                s.objects.infos.erase(item.get());
            }
        }
        if (config_ == s.configGen) {
            --s.objects.lists;
        }
    }
    delete this;
}

} // namespace tsim::detail

namespace SCRSDK {

using tsim::detail::g_propertyObjects;
using tsim::detail::g_simOwned;

CrDeviceProperty::CrDeviceProperty() : code_(0), valueType_(static_cast<CrDataType>(0)), currentValue_(0) {
    if (!g_simOwned) {
        ++g_propertyObjects;
    }
}

CrDeviceProperty::~CrDeviceProperty() {
    if (!g_simOwned) {
        --g_propertyObjects;
    }
}

CrDeviceProperty::CrDeviceProperty(const CrDeviceProperty& other)
    : code_(other.code_), valueType_(other.valueType_), currentValue_(other.currentValue_) {
    if (!g_simOwned) {
        ++g_propertyObjects;
    }
}

CrDeviceProperty& CrDeviceProperty::operator=(const CrDeviceProperty& other) = default;

void CrDeviceProperty::SetCode(CrInt32u code) {
    code_ = code;
}
CrInt32u CrDeviceProperty::GetCode() const {
    return code_;
}
void CrDeviceProperty::SetCurrentValue(CrInt64u value) {
    currentValue_ = value;
}
CrInt64u CrDeviceProperty::GetCurrentValue() const {
    return currentValue_;
}
void CrDeviceProperty::SetValueType(CrDataType type) {
    valueType_ = type;
}
CrDataType CrDeviceProperty::GetValueType() const {
    return valueType_;
}

} // namespace SCRSDK
