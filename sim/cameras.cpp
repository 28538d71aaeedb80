// Camera records and the property values a camera starts with.
#include "sim/cameras.h"

#include "sim/text.h"

#include <algorithm>
#include <string>

namespace tsim::detail {
namespace {

// Positions 0 to 25 give "A" to "Z"; from there on it is the one-based number, so position 26
// gives "27".
CrString Suffix(std::size_t position) {
    if (position < 26) {
        return CrString(1, static_cast<CrChar>(u'A' + position));
    }
    return FromUtf8(std::to_string(position + 1));
}

CrString Wide(const char* ascii) {
    return FromUtf8(ascii);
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
std::shared_ptr<const CameraRecord> MakeRecord(std::size_t position, const CameraSpec& spec, const Serial& serial,
                                               std::size_t padding) {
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

    // A null serial is an empty vector: GetSerialNumber hands out null for it.
    if (serial) {
        r->serialLength = static_cast<std::uint32_t>(serial->size());
        r->serial = *serial;
        r->serial.resize(std::max<std::size_t>(serial->size(), padding), 0);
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

} // namespace tsim::detail

namespace tsim {

std::vector<std::uint8_t> DefaultSerial(std::size_t position) {
    const std::size_t length = 8 + position;
    std::vector<std::uint8_t> serial(length);
    serial[0] = 'S';
    serial[1] = 'N';
    for (std::size_t k = 2; k < length; ++k) {
        serial[k] = static_cast<std::uint8_t>('0' + (position * 7 + k * 3) % 10);
    }
    return serial;
}

} // namespace tsim
