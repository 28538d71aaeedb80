// The identity of each simulated camera, as its enumeration record shows it,
// and the property values a camera starts with.
#pragma once

#include <tessarin_sim/control.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tsim::detail {

struct CameraRecord {
    CrString maker;
    CrString model;
    std::uint16_t productCode = 0;
    std::uint32_t transport = 0;
    CrString transportName;
    CrString portPath;
    std::uint32_t pairingFlags = 0;
    // Byte fields are zero-padded beyond their length, so that comparing a
    // pointer that came from another field never reads past our buffers.
    std::vector<std::uint8_t> serial;
    std::uint32_t serialLength = 0;
    std::vector<std::uint8_t> netAddress;
    std::vector<std::uint8_t> fingerprint;
};
constexpr std::uint32_t kNetAddressLength = 4;
constexpr std::uint32_t kFingerprintLength = 16;

std::shared_ptr<const CameraRecord> MakeRecord(std::size_t position, const CameraSpec& spec, const Serial& serial,
                                               std::size_t padding);
std::map<std::uint32_t, std::uint64_t> DefaultProperties();

} // namespace tsim::detail
