// UTF-8 (what the terminal and std::filesystem speak here) <-> the library's
// UTF-16 strings, and small parsers for numbers given as text.
#pragma once

#include <tessarin.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

using TString = std::basic_string<TessarinChar>;

std::string ToUtf8(const TessarinChar* text);
TString ToTString(std::string_view utf8);
// A path as the library takes it (UTF-16 on every platform).
TString PathTString(const std::filesystem::path& path);
std::string PathUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(const std::string& utf8);

// A whole decimal number (or hexadecimal after 0x), nothing else around it.
std::optional<std::uint64_t> ParseUnsigned(std::string_view text);
// A finite decimal number such as 2, 0.5 or 1e1.
std::optional<double> ParseSeconds(std::string_view text);

// "text", as faults name what the user gave.
std::string Quoted(const std::string& text);

} // namespace host
