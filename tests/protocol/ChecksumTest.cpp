/*
 * Pins crc16_modbus to known results for empty, short and 4096-byte inputs, and to 0xFFFF for a
 * negative length; the tests call it directly and share no state.
 */
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavisk {

namespace {

TEST(Crc16Modbus, KnownCheckValues)
{
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        uint16_t crc;
    } cases[] = {
        {"empty", {}, 0xFFFF},
        {"digits 1 to 9", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
        {"one zero byte", {0x00}, 0x40BF},
        {"abc", {'a', 'b', 'c'}, 0x5749},
        {"4096 bytes of ff", std::vector<uint8_t>(4096, 0xFF), 0xBFFE},
        {"4096 bytes of 00", std::vector<uint8_t>(4096, 0x00), 0xDFFE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crc16_modbus(c.data.data(), static_cast<int32_t>(c.data.size())), c.crc) << c.name;
}

TEST(Crc16Modbus, ANegativeLengthReadsNothing)
{
    // The length is signed, so -5 must give the empty input's result instead of turning into a
    // huge unsigned count.
    const uint8_t byte = 0;
    EXPECT_EQ(crc16_modbus(&byte, -5), 0xFFFF);
}

} // namespace

} // namespace tavisk
