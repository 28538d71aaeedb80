// Text as the simulator handles it: UTF-16 at the SDK boundary, UTF-8 in the
// log, and paths built from either.
#pragma once

#include <tessarin_sim/control.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tsim::detail {

using SCRSDK::CrChar;

std::string ToUtf8(const CrString& text);
// Reads up to maxUnits code units; null gives "".
std::string ToUtf8(const CrChar* text, std::size_t maxUnits = 4096);
CrString FromUtf8(const std::string& text);
std::string Hex(const std::uint8_t* bytes, std::size_t n);
std::filesystem::path ToPath(const CrString& text);
CrString FromPath(const std::filesystem::path& path);

} // namespace tsim::detail
