#include "hid/TextEncoding.h"

#include <cstdint>

namespace tavisk {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = REPLACEMENT_CHARACTER;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <typename Unit>
std::string FromUtf16(std::basic_string_view<Unit> text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(text[i + 1]) - 0xDC00u);
            ++i;
        }
        AppendUtf8(out, c);
    }
    return out;
}

template <typename Unit>
std::string FromUtf32(std::basic_string_view<Unit> text)
{
    std::string out;
    out.reserve(text.size());
    for (Unit unit : text)
        AppendUtf8(out, static_cast<char32_t>(unit));
    return out;
}

} // namespace

std::string ToUtf8(std::u16string_view text)
{
    return FromUtf16(text);
}

std::string ToUtf8(std::u32string_view text)
{
    return FromUtf32(text);
}

std::string ToUtf8(std::wstring_view text)
{
    if constexpr (sizeof(wchar_t) == sizeof(char16_t))
        return FromUtf16(text);
    else
        return FromUtf32(text);
}

} // namespace tavisk
