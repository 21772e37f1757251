#include "protocol/LogText.h"

namespace tavisk {

std::u16string HexText(uint32_t value)
{
    static constexpr char16_t DIGITS[] = u"0123456789abcdef";
    char16_t reversed[8];
    int count = 0;
    do {
        reversed[count++] = DIGITS[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    std::u16string text;
    while (count > 0)
        text.push_back(reversed[--count]);
    return text;
}

std::u16string ByteTraceLine(std::u16string_view label, std::span<const uint8_t> bytes)
{
    std::u16string line(label);
    line.reserve(label.size() + bytes.size() * 3 + 2);
    for (uint8_t byte : bytes) {
        line += HexText(byte);
        line += u' ';
    }
    line += u"\r\n";
    return line;
}

} // namespace tavisk
