#pragma once
// Whole numbers as options and addresses write them: digits only, no sign, no spaces, and a
// leading zero is not octal.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavisk {

// Decimal, or hexadecimal after 0x; at most `maximum`.
std::optional<uint32_t> ParseUnsigned(std::string_view text, uint32_t maximum);

// Decimal only; at most `maximum`.
std::optional<uint32_t> ParseDecimal(std::string_view text, uint32_t maximum);

} // namespace tavisk
