#include "protocol/Crc16.h"

#include <array>

namespace tavisk {

namespace {

constexpr uint16_t MODBUS_POLYNOMIAL_REFLECTED = 0xA001;

constexpr std::array<uint16_t, 256> MakeByteTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint16_t reg = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint16_t>((reg & 1u) ? (reg >> 1) ^ MODBUS_POLYNOMIAL_REFLECTED : reg >> 1);
        table[byte] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> BYTE_TABLE = MakeByteTable();

} // namespace

uint16_t crc16_modbus(const uint8_t* data, int32_t length)
{
    uint16_t reg = 0xFFFF;
    for (int32_t i = 0; i < length; ++i)
        reg = static_cast<uint16_t>((reg >> 8) ^ BYTE_TABLE[(reg ^ data[i]) & 0xFFu]);
    return reg;
}

} // namespace tavisk
