// The library's trace texts the tools read. They are a fixed interface (the
// test docs.api compares them with the library's); a line may come in several
// pieces (prefix, file name, end of line).
#pragma once

#include <string_view>

namespace host::trace {

// Followed by the downloaded file's path.
constexpr std::string_view kDownloadPrefix = "SONY DOWNLOAD COMPLETE: ";

} // namespace host::trace
