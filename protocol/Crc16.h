#pragma once
#include <cstdint>

namespace tavisk {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
// A length of 0 or less reads nothing and gives 0xFFFF.
uint16_t crc16_modbus(const uint8_t* data, int32_t length);

} // namespace tavisk
