/*
 * Converts test strings between the SDK's wide characters and UTF-8 by handing them to the shared
 * utf16 helpers.
 */
#include "tests/support/wide.h"

#include "common/utf16.h"

namespace testsupport {

std::string Utf8(const WString& text) {
    return utf16::ToUtf8(text);
}

std::string Utf8(const SCRSDK::CrChar* text) {
    return utf16::CStringToUtf8(text);
}

WString Wide(std::string_view utf8) {
    return utf16::FromUtf8<SCRSDK::CrChar>(utf8);
}

} // namespace testsupport
