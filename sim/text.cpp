#include "internal.h"

namespace tsim::detail {
namespace {

void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

std::string utf8_of_units(const CrChar* text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00) {
            const std::uint32_t low = i + 1 < n ? static_cast<std::uint16_t>(text[i + 1]) : 0U;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c < 0xE000) {
            c = kReplacement;
        }
        put_utf8(out, c);
    }
    return out;
}

} // namespace

std::string to_utf8(const CrString& text) {
    return utf8_of_units(text.data(), text.size());
}

std::string to_utf8(const CrChar* text, std::size_t max_units) {
    if (text == nullptr) {
        return {};
    }
    std::size_t n = 0;
    while (n < max_units && text[n] != 0) {
        ++n;
    }
    return utf8_of_units(text, n);
}

CrString from_utf8(const std::string& text) {
    CrString out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t c = kReplacement;
        std::size_t n = 1;
        std::uint32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            c = b & 0x1FU;
            n = 2;
            min = 0x80;
        } else if (b >= 0xE0 && b < 0xF0) {
            c = b & 0x0FU;
            n = 3;
            min = 0x800;
        } else if (b >= 0xF0 && b < 0xF5) {
            c = b & 0x07U;
            n = 4;
            min = 0x10000;
        }
        if (n > 1) {
            bool ok = i + n <= text.size();
            for (std::size_t k = 1; ok && k < n; ++k) {
                const auto cont = static_cast<unsigned char>(text[i + k]);
                ok = (cont & 0xC0U) == 0x80U;
                c = (c << 6) | (cont & 0x3FU);
            }
            if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
                c = kReplacement;
                n = 1;
            }
        }
        i += n;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<CrChar>(0xD800 + (c >> 10));
            out += static_cast<CrChar>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<CrChar>(c);
        }
    }
    return out;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::filesystem::path to_path(const CrString& text) {
    const std::string bytes = to_utf8(text);
    std::u8string u8;
    u8.reserve(bytes.size());
    for (const char c : bytes) {
        u8 += static_cast<char8_t>(c);
    }
    return std::filesystem::path(u8);
}

CrString from_path(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    std::string bytes;
    bytes.reserve(u8.size());
    for (const char8_t c : u8) {
        bytes += static_cast<char>(c);
    }
    return from_utf8(bytes);
}

} // namespace tsim::detail
