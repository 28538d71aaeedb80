/*
 * Lowercases and compares text by ASCII letters alone, so the bytes of other UTF-8 characters stay
 * unchanged in every locale, and checks that text is well formed and free of control characters.
 */
#include "tools/serve/text.h"

#include "common/utf16.h"

#include <algorithm>

namespace serve {
namespace {

char LowerChar(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

} // namespace

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return LowerChar(c); });
    return out;
}

bool SameName(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because std::equal reads as many bytes from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return LowerChar(x) == LowerChar(y);
           });
}

bool UsableText(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
        return false;
    }
    // What the codec would replace does not survive the round trip.
    return utf16::ToUtf8(utf16::FromUtf8<char16_t>(text)) == text;
}

} // namespace serve
