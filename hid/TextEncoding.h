#pragma once
// Texts as UTF-8, the one encoding the command line, the trace and the tests print: the UTF-16 of
// the texts table, the log and Windows, and the UTF-32 wchar_t texts hidapi hands out on Linux and
// macOS. What is no character (a lone surrogate, a value past U+10FFFF) becomes U+FFFD.
#include <string>
#include <string_view>

namespace tavisk {

std::string ToUtf8(std::u16string_view text);
std::string ToUtf8(std::u32string_view text);
// wchar_t is UTF-16 on Windows and UTF-32 elsewhere.
std::string ToUtf8(std::wstring_view text);

// UTF-8 as UTF-16; a byte that is not part of a well-formed character becomes U+FFFD.
std::u16string ToUtf16(std::string_view text);

} // namespace tavisk
