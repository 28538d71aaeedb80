// Camera records, the info objects and lists that carry them.
#include "sim/internal.h"

#include <string>

namespace tsim::detail {
namespace {

CrString Suffix(std::size_t position) {
    if (position < 26) {
        return CrString(1, static_cast<CrChar>(u'A' + position));
    }
    return FromUtf8(std::to_string(position + 1));
}

CrString Wide(const char* ascii) {
    return FromUtf8(ascii);
}

SCRSDK::CrInt32u LengthOf(const CrString& s) {
    return static_cast<SCRSDK::CrInt32u>(s.size());
}

} // namespace

std::map<std::uint32_t, std::uint64_t> DefaultProperties() {
    return {
        {kPropHalfPress, kHalfPressReleased},
        {kPropAperture, 560},             // f/5.6
        {kPropShutterSpeed, 0x000100FAU}, // 1/250 s
        {kPropIso, 100},
        {kPropFocusMode, kFocusModeAuto},
    };
}

// Every field differs between cameras, and the numeric fields of one camera
// differ from each other, so an argument in the wrong place matches nothing.
std::shared_ptr<const CameraRecord> MakeRecord(std::size_t position, const CameraSpec& spec, std::size_t padding) {
    auto r = std::make_shared<CameraRecord>();
    const CrString sfx = Suffix(position);
    const auto p = static_cast<std::uint32_t>(position);
    r->maker = Wide("Tessarin Sim Works ") + sfx;
    r->model = spec.model.empty() ? Wide("Tessarin Sim ") + sfx : spec.model;
    r->productCode = static_cast<std::uint16_t>(0x7A10U + p);
    r->transport = 0x00540000U + p;
    r->transportName = Wide("Sim Link ") + sfx;
    r->portPath = Wide("sim://port/") + sfx;
    r->pairingFlags = 0x00A10000U + p;

    r->serialLength = 8 + p;
    r->serial.assign(std::max<std::size_t>(r->serialLength, padding), 0);
    r->serial[0] = 'S';
    r->serial[1] = 'N';
    for (std::uint32_t k = 2; k < r->serialLength; ++k) {
        r->serial[k] = static_cast<std::uint8_t>('0' + (p * 7 + k * 3) % 10);
    }
    r->netAddress.assign(std::max<std::size_t>(kNetAddressLength, padding), 0);
    r->netAddress[0] = 10;
    r->netAddress[1] = static_cast<std::uint8_t>(77 + (p >> 8));
    r->netAddress[2] = static_cast<std::uint8_t>(p & 0xFF);
    r->netAddress[3] = 1;
    r->fingerprint.assign(std::max<std::size_t>(kFingerprintLength, padding), 0);
    r->fingerprint[0] = 0xF0;
    r->fingerprint[1] = 0x0D;
    r->fingerprint[2] = static_cast<std::uint8_t>(p >> 8);
    r->fingerprint[3] = static_cast<std::uint8_t>(p & 0xFF);
    for (std::uint32_t k = 4; k < kFingerprintLength; ++k) {
        r->fingerprint[k] = static_cast<std::uint8_t>((k * 17) ^ p);
    }
    return r;
}

CameraInfo::CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool nullModel,
                       std::uint64_t config)
    : record_(std::move(record)), camera_(camera), owned_(owned), null_model_(nullModel), config_(config) {}

void CameraInfo::Release() {
    if (!owned_) {
        return; // freed with its list
    }
    {
        State& s = GlobalState();
        const std::lock_guard lock(s.m);
        s.infos.erase(this);
        if (config_ == s.configGen) {
            --s.liveInfos;
        }
    }
    delete this;
}

const CrChar* CameraInfo::GetMakerName() const {
    return record_->maker.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetMakerNameLength() const {
    return LengthOf(record_->maker);
}
const CrChar* CameraInfo::GetModel() const {
    return null_model_ ? nullptr : record_->model.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetModelLength() const {
    return null_model_ ? 0 : LengthOf(record_->model);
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
const CrChar* CameraInfo::GetTransportName() const {
    return record_->transportName.c_str();
}
const CrChar* CameraInfo::GetPortPath() const {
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
                s.infos.erase(item.get());
            }
        }
        if (config_ == s.configGen) {
            --s.liveLists;
        }
    }
    delete this;
}

} // namespace tsim::detail
