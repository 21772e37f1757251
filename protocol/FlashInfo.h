#pragma once
// The controller's description of its flash: the payload of the flash information reply.
#include "protocol/LittleEndian.h"

#include <cstdint>

namespace tavisk {

constexpr uint32_t FLASH_INFO_LENGTH = 16;
constexpr uint32_t FLASH_INFO_BASE_OFFSET = 0;      // word 0
constexpr uint32_t FLASH_INFO_ERASE_UNIT_OFFSET = 12; // word 3; words 1 and 2 are not read

struct flash_info {
    uint32_t baseOffset = 0;    // image content offset where the transferred region begins
    uint32_t eraseUnitSize = 0; // bytes in one erase unit
};

inline flash_info ParseFlashInfo(const uint8_t* payload)
{
    return flash_info{ReadLe32(payload + FLASH_INFO_BASE_OFFSET), ReadLe32(payload + FLASH_INFO_ERASE_UNIT_OFFSET)};
}

} // namespace tavisk
