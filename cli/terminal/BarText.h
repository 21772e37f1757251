#pragma once
// The bar both progress views draw: " [#####.....]", `width` cells between the brackets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tavisk {

inline std::string BarText(uint64_t percent, size_t width)
{
    const size_t filled = static_cast<size_t>(std::min<uint64_t>(percent, 100)) * width / 100;
    return " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

} // namespace tavisk
