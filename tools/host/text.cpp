/*
 * Converts text between the library's UTF-16, the tools' UTF-8 and the platform's path encoding,
 * and reads numbers out of text. The parsers answer nullopt instead of throwing, so a caller words
 * its own fault.
 */
#include "tools/host/text.h"

#include "common/utf16.h"

#include <charconv>
#include <cmath>

namespace host {

std::string ToUtf8(const TessarinChar* text) {
    return utf16::CStringToUtf8(text);
}

TString ToTString(std::string_view utf8) {
    return utf16::FromUtf8<TessarinChar>(utf8);
}

TString PathTString(const std::filesystem::path& path) {
#if defined(_WIN32)
    return path.wstring();
#else
    return ToTString(path.string());
#endif
}

std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return {s.begin(), s.end()};
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    // A narrow path would be read in the ANSI code page on Windows.
    return {std::u8string(utf8.begin(), utf8.end())};
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text) {
    int base = 10;
    // A bare "0x" stays in base 10, where parsing stops at the x and the end check refuses it;
    // "0x1F" loses its prefix and gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A value past 64 bits sets ec; "12k" stops at the k, short of the end.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseSeconds(std::string_view text) {
    double value = 0;
    if (text.empty() || text.front() == '+') {
        return std::nullopt;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", so finiteness needs its own test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

} // namespace host
