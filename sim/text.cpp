/*
 * Converts between the SDK's UTF-16 strings, UTF-8 and file system paths, with paths going through
 * UTF-8 in both directions, and writes bytes as hex.
 */
#include "sim/text.h"

#include "common/utf16.h"

namespace tsim::detail {

std::string ToUtf8(const CrString& text) {
    return utf16::ToUtf8(text);
}

std::string ToUtf8(const CrChar* text, std::size_t maxUnits) {
    return utf16::CStringToUtf8(text, maxUnits);
}

CrString FromUtf8(const std::string& text) {
    return utf16::FromUtf8<CrChar>(text);
}

// Two lowercase digits for each byte, high half first: 0x3A gives "3a". With n of 0 the result is
// empty.
std::string Hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::filesystem::path ToPath(const CrString& text) {
    const std::string bytes = ToUtf8(text);
    // Built from char8_t, the path takes the bytes as UTF-8; from plain char it would use the
    // platform's narrow encoding.
    std::u8string u8;
    u8.reserve(bytes.size());
    for (const char c : bytes) {
        u8 += static_cast<char8_t>(c);
    }
    return std::filesystem::path(u8);
}

CrString FromPath(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    std::string bytes;
    bytes.reserve(u8.size());
    for (const char8_t c : u8) {
        bytes += static_cast<char>(c);
    }
    return FromUtf8(bytes);
}

} // namespace tsim::detail
