// The library's trace lines, as docs/api.md lists them: the one place the tests
// take them from. Each constant is one piece as DebugLog receives it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testsupport::trace {

inline constexpr char kConnected[] = "SONY: camera connected\n";
inline constexpr char kDisconnected[] = "SONY: camera disconnected\n";
inline constexpr char kSdkError[] = "SONY: SDK error\n";
inline constexpr char kImageCaptured[] = "SONY: image captured\n";
inline constexpr char kTransferStarted[] = "SONY: file transfer started\n";
inline constexpr char kTransferCompleted[] = "SONY: file transfer completed\n";
inline constexpr char kTransferError[] = "SONY: file transfer error\n";
// Headings of the lines that carry a file name: heading, name and "\n" as three pieces.
inline constexpr char kDownloadComplete[] = "SONY DOWNLOAD COMPLETE: ";
inline constexpr char kFile[] = "SONY FILE: ";
inline constexpr char kEnd[] = "\n";

// "SONY WARNING: 0x%08X\n", one piece.
inline std::string Warning(std::uint32_t code) {
    char line[32];
    std::snprintf(line, sizeof line, "SONY WARNING: 0x%08X\n", static_cast<unsigned>(code));
    return line;
}

// The three pieces of a line with a file name.
inline std::vector<std::string> Named(const char* heading, const std::string& name) {
    return {heading, name, kEnd};
}

} // namespace testsupport::trace
