// The library's trace texts, as it writes them. They are a fixed interface:
// a line may come in several pieces (prefix, file name, end of line).
#pragma once

#include <string_view>

namespace host::trace {

constexpr std::string_view kConnected = "SONY: camera connected";
constexpr std::string_view kDisconnected = "SONY: camera disconnected";
constexpr std::string_view kSdkError = "SONY: SDK error";
constexpr std::string_view kImageCaptured = "SONY: image captured";
constexpr std::string_view kTransferStarted = "SONY: file transfer started";
constexpr std::string_view kTransferCompleted = "SONY: file transfer completed";
constexpr std::string_view kTransferError = "SONY: file transfer error";
// Followed by eight upper-case hexadecimal digits.
constexpr std::string_view kWarningPrefix = "SONY WARNING: 0x";
// Followed by the file's name as the SDK reports it.
constexpr std::string_view kFilePrefix = "SONY FILE: ";
// Followed by the downloaded file's path.
constexpr std::string_view kDownloadPrefix = "SONY DOWNLOAD COMPLETE: ";

} // namespace host::trace
