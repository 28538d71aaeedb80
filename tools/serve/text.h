// Text rules the server applies in more than one place.
#pragma once

#include <string>
#include <string_view>

namespace serve {

// ASCII letters in lower case; other bytes as they are.
std::string Lower(std::string_view text);
// Equal but for the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b);
// Well-formed UTF-8 by common/utf16.h's rules (no encoded surrogates, no
// overlong forms) and without control characters.
bool UsableText(std::string_view text);

} // namespace serve
