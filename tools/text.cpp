/*
 * Converts text between UTF-8 and the library's UTF-16 by hand, so the result does not depend on
 * the locale, and parses numbers for the command line. Malformed sequences that the converters
 * detect become U+FFFD and the rest of the text is still converted, whereas the parsers refuse the
 * whole text with nullopt.
 */
#include "text.h"

#include <charconv>
#include <cmath>

namespace cli {

std::string to_utf8(const TessarinChar* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    for (const TessarinChar* p = text; *p != 0; ++p) {
        std::uint32_t c = static_cast<std::uint16_t>(*p);
        if (c >= 0xD800 && c < 0xDC00) {
            // Reading p[1] stays inside the string: at worst it is the closing NUL, which is no
            // low surrogate.
            const std::uint32_t low = static_cast<std::uint16_t>(p[1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++p;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example U+00E9 becomes C3 A9: the top bits 3 go into the first byte, the low six
            // bits 0x29 into the second.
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
    return out;
}

TString to_tstring(std::string_view utf8) {
    TString out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t n = 1;
        std::uint32_t c = b;
        if (b >= 0xF0 && b < 0xF8) {
            n = 4;
            c = b & 0x07u;
        } else if (b >= 0xE0) {
            n = 3;
            c = b & 0x0Fu;
        } else if (b >= 0xC0) {
            n = 2;
            c = b & 0x1Fu;
        } else if (b >= 0x80) {
            c = 0xFFFD; // a stray continuation byte
        }
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = i + n <= utf8.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            ok = (cont & 0xC0u) == 0x80u;
            c = (c << 6) | (cont & 0x3Fu);
        }
        if (!ok) {
            c = 0xFFFD;
            // Only the lead byte is skipped, so the bytes after it are decoded afresh: C3 41 gives
            // U+FFFD and then "A".
            n = 1;
        }
        i += n;
        if (c >= 0x10000) {
            // The reverse of the pairing in to_utf8: 0x1F600 leaves 0xF600, which splits into D83D
            // and DE00.
            c -= 0x10000;
            out += static_cast<TessarinChar>(0xD800 + (c >> 10));
            out += static_cast<TessarinChar>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<TessarinChar>(c);
        }
    }
    return out;
}

TString path_tstring(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    return to_tstring(path.string());
#endif
}

std::string path_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return {s.begin(), s.end()};
}

std::filesystem::path path_from_utf8(const std::string& utf8) {
    // A narrow path would be read in the ANSI code page on Windows.
    return {std::u8string(utf8.begin(), utf8.end())};
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    int base = 10;
    // A bare "0x" keeps base 10 and is refused below, because parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops quietly at the first character that does not fit, so the end check is what
    // refuses "12a"; ec covers missing digits and values beyond 64 bits.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parse_seconds(std::string_view text) {
    double value = 0;
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", hence the isfinite test. A minus sign is accepted, so
    // callers that need a positive time must check for it.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace cli
