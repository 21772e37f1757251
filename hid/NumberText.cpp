/*
 * Turns text into a bounded number or nothing: both public parsers hand their digits to one
 * helper, which accepts them only when the conversion used up the whole text and the value is
 * within the maximum.
 */
#include "hid/NumberText.h"

#include <charconv>
#include <system_error>

namespace tavisk {

namespace {

// from_chars takes neither a sign for unsigned numbers nor spaces, and reports overflow.
std::optional<uint32_t> ParseDigits(std::string_view text, int base, uint32_t maximum)
{
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc() || stop != end || value > maximum)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t maximum)
{
    // A bare "0x" is too short for this branch; read as decimal, it stops at the x and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseDigits(text.substr(2), 16, maximum);
    return ParseDigits(text, 10, maximum);
}

std::optional<uint32_t> ParseDecimal(std::string_view text, uint32_t maximum)
{
    return ParseDigits(text, 10, maximum);
}

} // namespace tavisk
