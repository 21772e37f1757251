#pragma once
// Log texts hold numbers as "%x" gives them: lowercase hexadecimal, no prefix, no leading zeros.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavisk {

std::u16string HexText(uint32_t value);

// `label`, then each byte's "%x" followed by one space, then "\r\n": the frame trace lines.
std::u16string ByteTraceLine(std::u16string_view label, std::span<const uint8_t> bytes);

} // namespace tavisk
