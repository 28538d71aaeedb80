// UTF-8 (what the terminal and std::filesystem speak here) <-> the library's
// UTF-16 strings, and small parsers for command-line numbers.
#pragma once

#include <tessarin.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

using TString = std::basic_string<TessarinChar>;

std::string to_utf8(const TessarinChar* text);
TString to_tstring(std::string_view utf8);
// A path as the library takes it (UTF-16 on every platform).
TString path_tstring(const std::filesystem::path& path);
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(const std::string& utf8);

// A whole decimal number (or hexadecimal after 0x), nothing else around it.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
// A finite decimal number such as 2, 0.5 or 1e1.
std::optional<double> parse_seconds(std::string_view text);

} // namespace cli
