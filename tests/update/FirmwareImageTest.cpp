/*
 * Checks how the 28 header bytes become fields and how a content length and the controller's flash
 * information become a region. ParseFirmwareHeader and MakeFirmwareHeader are held against each
 * other and against literal bytes. MapRegion then yields the byte count, the erase units and the
 * verify blocks, or nothing when the layout leaves no region.
 */
#include "update/FirmwareImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavisk {

namespace {

TEST(FirmwareHeader, FieldsAreLittleEndian)
{
    std::vector<uint8_t> bytes(28, 0);
    bytes[0] = 0xD8; // version 216
    bytes[2] = 3;    // beta 3
    // Bytes 8 to 11 hold the content length, lowest byte first: 00 20 01 00 reads as 0x00012000.
    bytes[8] = 0x00;
    bytes[9] = 0x20;
    bytes[10] = 0x01; // content 0x12000
    bytes[12] = 0x15;
    bytes[13] = 0x20; // pid 0x2015
    const auto header = ParseFirmwareHeader(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, 216);
    EXPECT_EQ(header->beta, 3);
    EXPECT_EQ(header->fileContent, 0x12000u);
    EXPECT_EQ(header->pid, 0x2015u);
}

TEST(FirmwareHeader, FewerThanTwentyEightBytesIsNoHeader)
{
    EXPECT_FALSE(ParseFirmwareHeader(std::vector<uint8_t>(27, 0)));
    EXPECT_FALSE(ParseFirmwareHeader({}));
}

TEST(FirmwareHeader, MakeAndParseAgree)
{
    const auto raw = MakeFirmwareHeader(216, 1, 0x10000, 0x2016);
    const auto header = ParseFirmwareHeader(raw);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->version, 216);
    EXPECT_EQ(header->beta, 1);
    EXPECT_EQ(header->fileContent, 0x10000u);
    EXPECT_EQ(header->pid, 0x2016u);
    // The bytes are spelled out because a mistake made alike in making and parsing would pass the
    // round trip above.
    const std::vector<uint8_t> expected{0xd8, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x16, 0x20,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), expected) << "the bytes test images are made of";
}

// The part after the point keeps two digits, so 205 reads 2.05 and not 2.5. A beta of 0 adds no
// suffix.
TEST(FirmwareHeader, VersionReadsInHundredthsWithItsBeta)
{
    const struct {
        uint16_t version;
        uint16_t beta;
        const char* text;
    } cases[] = {{216, 0, "2.16"}, {216, 3, "2.16 beta 3"}, {205, 0, "2.05"}, {1000, 12, "10.00 beta 12"}, {0, 0, "0.00"}};
    for (const auto& c : cases)
        EXPECT_EQ(ImageVersionText(c.version, c.beta), c.text) << c.version << " " << c.beta;
}

// The base offset comes off the content: 0x12000 - 0x2000 = 0x10000, which is 16 units and 16
// blocks of 4096. In the file the region starts behind the 28 header bytes, at 0x1C + 0x2000 =
// 0x201C, and block 5 lies 0x5000 further on.
TEST(RegionMapping, WorkedExample)
{
    const auto region = MapRegion(0x12000, flash_info{0x2000, 4096});
    ASSERT_TRUE(region);
    EXPECT_EQ(region->totalBytes, 0x10000u);
    EXPECT_EQ(region->eraseUnitCount, 16u);
    EXPECT_EQ(region->verifyBlockCount, 16u);
    EXPECT_EQ(region->FileOffsetOf(0), 0x201Cu);
    EXPECT_EQ(region->FileOffsetOf(region_layout::VerifyBlockAddress(5)), 0x701Cu);
}

// Units follow the controller's erase size, blocks are 4096 bytes, and both counts round up: 65537
// bytes need a 17th of each. The last row would overflow 32 bits if the rounding added the unit
// size first.
TEST(RegionMapping, UnitsAndBlocksAreCountedSeparately)
{
    const struct {
        uint32_t fileContent;
        flash_info info;
        uint32_t units;
        uint32_t blocks;
    } cases[] = {
        {65536, {0, 4096}, 16, 16},
        {65537, {0, 4096}, 17, 17},
        {5000, {0, 4096}, 2, 2},
        {0x20000, {0, 0x10000}, 2, 32},
        {0x3000, {0, 0x800}, 6, 3},
        {0xFFFFFFFF, {0, 0x1000}, 0x100000, 0x100000},
    };
    for (const auto& c : cases) {
        const auto region = MapRegion(c.fileContent, c.info);
        ASSERT_TRUE(region) << c.fileContent;
        EXPECT_EQ(region->eraseUnitCount, c.units) << c.fileContent << "/" << c.info.eraseUnitSize;
        EXPECT_EQ(region->verifyBlockCount, c.blocks) << c.fileContent << "/" << c.info.eraseUnitSize;
    }
}

TEST(RegionMapping, ALayoutWithNoRegionIsRefused)
{
    EXPECT_FALSE(MapRegion(0x1000, flash_info{0, 0})) << "erase unit 0";
    EXPECT_FALSE(MapRegion(0x1000, flash_info{0x1000, 4096})) << "base offset at the end of the content";
    EXPECT_FALSE(MapRegion(0x1000, flash_info{0x2000, 4096})) << "base offset past the content";
}

// Block number 0x10001 is cut to 1 and so has the address of block 1.
TEST(RegionMapping, BlockNumbersAreSixteenBit)
{
    EXPECT_EQ(region_layout::VerifyBlockAddress(2), 0x2000u);
    EXPECT_EQ(region_layout::VerifyBlockAddress(0x10001), 0x1000u);
}

} // namespace

} // namespace tavisk
