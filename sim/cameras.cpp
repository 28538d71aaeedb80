// Camera records, the info objects and lists that carry them.
#include "internal.h"

#include <string>

namespace tsim::detail {
namespace {

CrString suffix(std::size_t position) {
    if (position < 26) {
        return CrString(1, static_cast<CrChar>(u'A' + position));
    }
    return from_utf8(std::to_string(position + 1));
}

CrString wide(const char* ascii) {
    return from_utf8(ascii);
}

SCRSDK::CrInt32u length_of(const CrString& s) {
    return static_cast<SCRSDK::CrInt32u>(s.size());
}

} // namespace

std::map<std::uint32_t, std::uint64_t> default_properties() {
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
std::shared_ptr<const CameraRecord> make_record(std::size_t position, const CameraSpec& spec, std::size_t padding) {
    auto r = std::make_shared<CameraRecord>();
    const CrString sfx = suffix(position);
    const auto p = static_cast<std::uint32_t>(position);
    r->maker = wide("Tessarin Sim Works ") + sfx;
    r->model = spec.model.empty() ? wide("Tessarin Sim ") + sfx : spec.model;
    r->product_code = static_cast<std::uint16_t>(0x7A10U + p);
    r->transport = 0x00540000U + p;
    r->transport_name = wide("Sim Link ") + sfx;
    r->port_path = wide("sim://port/") + sfx;
    r->pairing_flags = 0x00A10000U + p;

    r->serial_length = 8 + p;
    r->serial.assign(std::max<std::size_t>(r->serial_length, padding), 0);
    r->serial[0] = 'S';
    r->serial[1] = 'N';
    for (std::uint32_t k = 2; k < r->serial_length; ++k) {
        r->serial[k] = static_cast<std::uint8_t>('0' + (p * 7 + k * 3) % 10);
    }
    r->net_address.assign(std::max<std::size_t>(kNetAddressLength, padding), 0);
    r->net_address[0] = 10;
    r->net_address[1] = static_cast<std::uint8_t>(77 + (p >> 8));
    r->net_address[2] = static_cast<std::uint8_t>(p & 0xFF);
    r->net_address[3] = 1;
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

CameraInfo::CameraInfo(std::shared_ptr<const CameraRecord> record, int camera, bool owned, bool null_model,
                       std::uint64_t config)
    : record_(std::move(record)), camera_(camera), owned_(owned), null_model_(null_model), config_(config) {}

void CameraInfo::Release() {
    if (!owned_) {
        return; // freed with its list
    }
    {
        State& s = state();
        const std::lock_guard lock(s.m);
        s.infos.erase(this);
        if (config_ == s.config_gen) {
            --s.live_infos;
        }
    }
    delete this;
}

const CrChar* CameraInfo::GetMakerName() const {
    return record_->maker.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetMakerNameLength() const {
    return length_of(record_->maker);
}
const CrChar* CameraInfo::GetModel() const {
    return null_model_ ? nullptr : record_->model.c_str();
}
SCRSDK::CrInt32u CameraInfo::GetModelLength() const {
    return null_model_ ? 0 : length_of(record_->model);
}
SCRSDK::CrInt16u CameraInfo::GetProductCode() const {
    return record_->product_code;
}
const SCRSDK::CrInt8u* CameraInfo::GetSerialNumber() const {
    return record_->serial.empty() ? nullptr : record_->serial.data();
}
SCRSDK::CrInt32u CameraInfo::GetSerialNumberLength() const {
    return record_->serial_length;
}
SCRSDK::CrInt32u CameraInfo::GetTransport() const {
    return record_->transport;
}
const CrChar* CameraInfo::GetTransportName() const {
    return record_->transport_name.c_str();
}
const CrChar* CameraInfo::GetPortPath() const {
    return record_->port_path.c_str();
}
const SCRSDK::CrInt8u* CameraInfo::GetNetAddress() const {
    return record_->net_address.empty() ? nullptr : record_->net_address.data();
}
SCRSDK::CrInt32u CameraInfo::GetNetAddressLength() const {
    return record_->net_address.empty() ? 0 : kNetAddressLength;
}
const SCRSDK::CrInt8u* CameraInfo::GetFingerprint() const {
    return record_->fingerprint.empty() ? nullptr : record_->fingerprint.data();
}
SCRSDK::CrInt32u CameraInfo::GetFingerprintLength() const {
    return record_->fingerprint.empty() ? 0 : kFingerprintLength;
}
SCRSDK::CrInt32u CameraInfo::GetPairingFlags() const {
    return record_->pairing_flags;
}

SCRSDK::CrInt32u CameraList::GetCount() const {
    return static_cast<SCRSDK::CrInt32u>(items_.size());
}

const SCRSDK::ICrCameraObjectInfo* CameraList::GetCameraObjectInfo(SCRSDK::CrInt32u index) const {
    return index < items_.size() ? items_[index].get() : nullptr;
}

void CameraList::Release() {
    {
        State& s = state();
        const std::lock_guard lock(s.m);
        for (const auto& item : items_) {
            if (item) {
                s.infos.erase(item.get());
            }
        }
        if (config_ == s.config_gen) {
            --s.live_lists;
        }
    }
    delete this;
}

} // namespace tsim::detail
