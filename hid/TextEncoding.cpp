/*
 * Converts text between UTF-8 and UTF-16 or UTF-32, one character at a time. Toward UTF-8,
 * FromUtf16 and FromUtf32 reduce their input to code points and leave both the encoding and the
 * replacement of invalid values to AppendUtf8. Toward UTF-16, ToUtf16 decodes and checks on its
 * own. Nothing here keeps state or reports an error: bad input shows only as U+FFFD in the result.
 */
#include "hid/TextEncoding.h"

#include <cstdint>

namespace tavisk {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c)
{
    // An unpaired surrogate reaches this test unchanged from FromUtf16; its replacement then takes
    // the three-byte branch below.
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
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // extra step of i consumes the low half, which would otherwise come out again as
            // U+FFFD.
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
    // Where wchar_t is signed, a negative unit converts to a value far above 0x10FFFF, which
    // AppendUtf8 replaces.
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

std::u16string ToUtf16(std::string_view text)
{
    std::u16string units;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = byte < 0x80            ? 1
                              : (byte >> 5) == 0x06u ? 2
                              : (byte >> 4) == 0x0Eu ? 3
                              : (byte >> 3) == 0x1Eu ? 4
                                                     : 0;
        char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1Fu : length == 3 ? byte & 0x0Fu : byte & 0x07u;
        // Checked before the loop, so a character cut off at the end of the text is never read
        // past it.
        bool good = length != 0 && i + length <= text.size();
        for (size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0u) == 0x80u;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (!good || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            // Only one byte is skipped, so the bytes after a broken start are judged afresh: E2 82
            // 41 gives U+FFFD twice, then 'A'.
            units += static_cast<char16_t>(REPLACEMENT_CHARACTER);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (code >> 10));
            units += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        i += length;
    }
    return units;
}

} // namespace tavisk
