// The flash model behaves like NOR flash: erase to 0xFF, program by clearing bits, and notice
// programming over bytes that were never erased.
#include "sim/FlashModel.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavisk {

namespace {

// Drives CFlashModel through erase, write, read and block CRC, and compares the stored bytes, the
// count of writes on unerased bytes and the allocated size with worked values. Each test, and each
// row of a table, starts from a fresh model, because erases and writes change what later calls
// see. An erase has to come before a write for the data to be stored unchanged and the write to go
// uncounted. Contents are mostly fetched through ReadBack, which marks the test as failed when the
// model refuses the read.
std::vector<uint8_t> ReadBack(const CFlashModel& flash, uint32_t address, uint32_t length)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(flash.Read(address, length, bytes));
    return bytes;
}

TEST(FlashModel, UntouchedBytesHoldTheOldFirmwareAndEraseSetsThemToFF)
{
    CFlashModel flash(64 * 1024);
    EXPECT_EQ(ReadBack(flash, 0, 4), std::vector<uint8_t>(4, 0x00));
    ASSERT_TRUE(flash.Erase(4096, 4096));
    // Both reads straddle an edge of the erased range 4096 to 8191: the bytes at 4095 and 8192
    // must keep their 0x00.
    EXPECT_EQ(ReadBack(flash, 4095, 3), (std::vector<uint8_t>{0x00, 0xFF, 0xFF}));
    EXPECT_EQ(ReadBack(flash, 8191, 2), (std::vector<uint8_t>{0xFF, 0x00}));
}

TEST(FlashModel, ProgrammingOnlyClearsBits)
{
    CFlashModel flash(4096);
    ASSERT_TRUE(flash.Erase(0, 16));
    ASSERT_TRUE(flash.Write(0, std::vector<uint8_t>{0x0F, 0xAA}));
    EXPECT_EQ(ReadBack(flash, 0, 3), (std::vector<uint8_t>{0x0F, 0xAA, 0xFF}));
    EXPECT_EQ(flash.WritesOnUnerased(), 0u);

    // Writing over programmed bytes gives old & new and is counted once per write.
    ASSERT_TRUE(flash.Write(0, std::vector<uint8_t>{0xF3, 0xFF}));
    // Bit by bit: 0x0F & 0xF3 is 0x03, and 0xAA & 0xFF leaves 0xAA as it was.
    EXPECT_EQ(ReadBack(flash, 0, 2), (std::vector<uint8_t>{0x03, 0xAA}));
    EXPECT_EQ(flash.WritesOnUnerased(), 1u);
}

TEST(FlashModel, CountsWritesThatMeetAnyUnerasedByte)
{
    const struct {
        const char* name;
        uint32_t eraseLength; // erased from address 0
        uint32_t writeAt;
        uint32_t writeLength;
        // Counts writes, not bytes: 46 bytes on unerased flash still give 1. With 100 bytes
        // erased, a write at 54 ends at byte 99 and is not counted, while one at 55 reaches byte
        // 100 and is.
        uint64_t counted;
    } cases[] = {
        {"inside the erased range", 100, 10, 46, 0},
        {"never erased", 0, 0, 46, 1},
        {"runs past the erased range by one byte", 100, 55, 46, 1},
        {"ends exactly at the erased range", 100, 54, 46, 0},
        {"empty write", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CFlashModel flash(4096);
        // An erase of length 0 has to succeed as well, since two rows use it to leave the flash
        // untouched.
        ASSERT_TRUE(flash.Erase(0, c.eraseLength)) << c.name;
        ASSERT_TRUE(flash.Write(c.writeAt, std::vector<uint8_t>(c.writeLength, 0x5A))) << c.name;
        EXPECT_EQ(flash.WritesOnUnerased(), c.counted) << c.name;
    }
}

TEST(FlashModel, BlockCrcIsTheModbusCrcOfTheStoredBytes)
{
    CFlashModel flash(3 * 4096);
    ASSERT_TRUE(flash.Erase(0, 3 * 4096));
    const std::vector<uint8_t> check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_TRUE(flash.Write(4096, check));
    uint16_t crc = 0;
    ASSERT_TRUE(flash.BlockCrc(4096, 9, crc));
    EXPECT_EQ(crc, 0x4B37) << "the CRC-16/MODBUS check value";

    // The whole block is the nine digits followed by 0xFF up to 4096 bytes, so this CRC also
    // covers erased bytes behind the data.
    const std::vector<uint8_t> block = ReadBack(flash, 4096, 4096);
    ASSERT_TRUE(flash.BlockCrc(4096, 4096, crc));
    EXPECT_EQ(crc, crc16_modbus(block.data(), 4096));
    ASSERT_TRUE(flash.BlockCrc(8192, 4096, crc));
    const std::vector<uint8_t> erased(4096, 0xFF);
    EXPECT_EQ(crc, crc16_modbus(erased.data(), 4096));
    EXPECT_EQ(crc, 0xBFFE) << "4096 erased bytes";
}

TEST(FlashModel, RefusesEveryRequestThatLeavesTheFlash)
{
    const uint32_t capacity = 8192;
    const struct {
        uint32_t address;
        uint32_t length;
        bool accepted;
    } cases[] = {
        {0, capacity, true},
        {capacity - 1, 1, true},
        {capacity, 0, true},
        {capacity, 1, false},
        {capacity - 1, 2, false},
        {0, capacity + 1, false},
        {0xFFFFFFFFu, 2, false}, // would wrap around in 32 bits
        {1, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        CFlashModel flash(capacity);
        std::vector<uint8_t> out{0x42};
        uint16_t crc = 0x1234;
        // Capped at 64 bytes so that the row with length 0xFFFFFFFF does not allocate 4 GiB. The
        // write can therefore fit where the other calls are refused: for address 0 and length 8193
        // it is only 64 bytes long.
        const std::vector<uint8_t> data(c.length < 64 ? c.length : 64, 0);
        // Summed in 64 bits: 0xFFFFFFFF + 2 would become 1 in 32 bits and pass for an address
        // inside the flash.
        const bool writeFits = static_cast<uint64_t>(c.address) + data.size() <= capacity;
        EXPECT_EQ(flash.Erase(c.address, c.length), c.accepted) << c.address << "+" << c.length;
        EXPECT_EQ(flash.Read(c.address, c.length, out), c.accepted) << c.address << "+" << c.length;
        EXPECT_EQ(flash.BlockCrc(c.address, c.length, crc), c.accepted) << c.address << "+" << c.length;
        EXPECT_EQ(flash.Write(c.address, data), writeFits) << c.address << "+" << data.size();
        if (!c.accepted) {
            EXPECT_EQ(crc, 0x1234) << "a refused CRC is not filled";
        }
    }
}

TEST(FlashModel, StorageGrowsOnlyWhereTouched)
{
    CFlashModel flash; // 32 MiB
    EXPECT_EQ(flash.Capacity(), 32u * 1024 * 1024);
    EXPECT_EQ(flash.AllocatedBytes(), 0u);
    ASSERT_TRUE(flash.Erase(FLASH_DEFAULT_CAPACITY - 4096, 4096));
    ASSERT_TRUE(flash.Write(100, std::vector<uint8_t>(46, 0)));
    // Two places were touched, the last 4096 bytes and bytes 100 to 145, so at most 4096 bytes for
    // each may be held.
    EXPECT_LE(flash.AllocatedBytes(), 2u * 4096u);
    EXPECT_EQ(ReadBack(flash, FLASH_DEFAULT_CAPACITY - 1, 1), std::vector<uint8_t>{0xFF});
}

} // namespace

} // namespace tavisk
