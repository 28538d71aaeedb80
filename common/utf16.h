// UTF-16 <-> UTF-8, for any 16-bit code-unit type (char16_t, wchar_t on
// Windows). Header-only, shared by the simulator, the tool and the tests.
// Ill-formed input (lone surrogates, bad UTF-8) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utf16 {

constexpr std::uint32_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF that isn't a surrogate; ToUtf8 replaces lone surrogates
// before calling. U+20AC takes the three-byte branch and gives E2 82 AC.
inline void AppendUtf8(std::string& out, std::uint32_t c) {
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

// `n` code units.
template <typename Unit> std::string ToUtf8(const Unit* text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast to 16 bits keeps a signed unit type from sign-extending into the upper half.
        std::uint32_t c = static_cast<std::uint16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00) {
            // At the end of the text low is 0, which fails the range test below, so a trailing
            // high surrogate is replaced.
            const std::uint32_t low = i + 1 < n ? static_cast<std::uint16_t>(text[i + 1]) : 0U;
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // i stays on the high surrogate, so the unit after it is still decoded on its own.
                c = kReplacement;
            }
        } else if (c >= 0xDC00 && c < 0xE000) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// A NUL-terminated string, read up to maxUnits code units; null gives "".
template <typename Unit> std::string CStringToUtf8(const Unit* text, std::size_t maxUnits = SIZE_MAX) {
    if (text == nullptr) {
        return {};
    }
    std::size_t n = 0;
    // The limit is tested first, so a buffer without a terminator isn't read past maxUnits.
    while (n < maxUnits && text[n] != 0) {
        ++n;
    }
    return ToUtf8(text, n);
}

// Goes by the string's size, so embedded NULs are kept.
template <typename Unit> std::string ToUtf8(const std::basic_string<Unit>& text) {
    return ToUtf8(text.data(), text.size());
}

template <typename Unit> std::basic_string<Unit> FromUtf8(std::string_view text) {
    std::basic_string<Unit> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // These defaults stand for bytes that can't start a sequence (80 to C1, F5 and up): one
        // replacement, one byte consumed.
        std::uint32_t c = kReplacement;
        std::size_t n = 1;
        // Smallest code point that needs n bytes. It rejects overlong forms: E0 80 80 decodes to
        // 0, below 0x800.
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
            // A sequence cut off by the end of the text fails here, and the loop then reads none
            // of it.
            bool ok = i + n <= text.size();
            for (std::size_t k = 1; ok && k < n; ++k) {
                const auto cont = static_cast<unsigned char>(text[i + k]);
                ok = (cont & 0xC0U) == 0x80U;
                c = (c << 6) | (cont & 0x3FU);
            }
            if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
                c = kReplacement;
                // Only the lead byte is skipped, so decoding resumes at the next one: a truncated
                // E2 82 yields two replacements.
                n = 1;
            }
        }
        i += n;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper and lower ten bits, 0x3D and 0x200, make D83D
            // DE00.
            c -= 0x10000;
            out += static_cast<Unit>(0xD800 + (c >> 10));
            out += static_cast<Unit>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<Unit>(c);
        }
    }
    return out;
}

} // namespace utf16
