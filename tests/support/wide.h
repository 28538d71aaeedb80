// UTF-8 <-> SDK wide strings for tests, and a literal macro that works on
// every platform (char16_t on Linux, wchar_t on Windows).
#pragma once

#include "src/sdk/scrsdk.h"

#include <string>
#include <string_view>

#if defined(_WIN32)
#define W(s) L##s
#else
#define W(s) u##s
#endif

namespace testsupport {

using WString = std::basic_string<SCRSDK::CrChar>;

std::string Utf8(const SCRSDK::CrChar* text);
std::string Utf8(const WString& text);
WString Wide(std::string_view utf8);

} // namespace testsupport
