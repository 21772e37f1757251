// Preparing an update, as the dialog and the command line both do it: the opening log lines,
// the header read from the start of the image, and where each kind of image stops.
#include "fixtures/MemoryImage.h"
#include "update/ImagePreparation.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// What the test does to the image just before PrepareUpdate runs.
enum class EImageState { Good, NotOpen, ReadFails, SeekFails };

// The log is the whole text, compared exactly. headerBytes is how much of the header was got: 27
// for a file one byte short, 0 when the seek or the read failed.
struct preparation_case {
    const char* name;
    std::vector<uint8_t> bytes;
    EImageState state;
    EPreparation status;
    std::u16string log;
    uint32_t headerBytes;
};

TEST(ImagePreparation, EachImageLeavesItsLinesAndStatus)
{
    // A bare header that promises 64 bytes of content. Its row still ends Ready, so preparation
    // does not compare the promised length with the file.
    const auto header = MakeFirmwareHeader(216, 0, 64, SUPPORTED_GAMEPAD_TYPE);
    const preparation_case cases[] = {
        {"cannot be opened", MakeImageBytes(64), EImageState::NotOpen, EPreparation::CannotOpen, u"打开文件\r\n", 0},
        {"empty", {}, EImageState::Good, EPreparation::ShorterThanHeader, u"打开文件\r\n打开文件成功\r\n文件不匹配", 0},
        {"one byte short of a header", std::vector<uint8_t>(27, 0x15), EImageState::Good,
         EPreparation::ShorterThanHeader, u"打开文件\r\n打开文件成功\r\n文件不匹配", 27},
        {"header read fails", MakeImageBytes(64), EImageState::ReadFails, EPreparation::HeaderUnreadable,
         u"打开文件\r\n打开文件成功\r\n", 0},
        {"cannot go to the start", MakeImageBytes(64), EImageState::SeekFails, EPreparation::HeaderUnreadable,
         u"打开文件\r\n打开文件成功\r\n", 0},
        // The type is the update's first check: the preparation reads it and goes on.
        {"another controller type", MakeImageBytes(64, 0x200F), EImageState::Good, EPreparation::Ready,
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n", 28},
        {"only a header", std::vector<uint8_t>(header.begin(), header.end()), EImageState::Good, EPreparation::Ready, u"打开文件\r\n打开文件成功\r\n读取crc\r\n", 28},
        {"good", MakeImageBytes(64), EImageState::Good, EPreparation::Ready,
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n", 28},
    };
    for (const preparation_case& c : cases) {
        CMemoryImage image(c.bytes);
        CMemoryLog log;
        // Read from elsewhere before: the header is read from the start whatever came before.
        uint8_t byte = 0;
        image.Seek(30);
        image.Read(&byte, 1);
        if (c.state == EImageState::NotOpen)
            image.Close();
        // The read above is already counted, so the next one, the first that preparation makes, is
        // the one that fails.
        if (c.state == EImageState::ReadFails)
            image.FailReadsFrom(image.Reads() + 1);
        // The seek to 30 was the first; the second is preparation going back to the start.
        if (c.state == EImageState::SeekFails)
            image.FailSeeksFrom(2);

        // No callback is passed here, and the lines then count as written.
        const prepared_update prepared = PrepareUpdate({log, image});

        EXPECT_EQ(prepared.status, c.status) << c.name;
        EXPECT_EQ(log.Text(), c.log) << c.name;
        EXPECT_EQ(prepared.headerBytes, c.headerBytes) << c.name;
        // A header is handed out with Ready and with no other status, so a caller cannot go on
        // with a partly read one.
        EXPECT_EQ(prepared.header.has_value(), c.status == EPreparation::Ready) << c.name;
        if (prepared.header) {
            const std::optional<kv_firmware_header> expected = ParseFirmwareHeader(c.bytes);
            EXPECT_EQ(prepared.header->raw, expected->raw) << c.name;
            EXPECT_EQ(prepared.header->pid, expected->pid) << c.name;
        }
    }
}

TEST(ImagePreparation, ALineThatDidNotReachTheLogStopsThePreparationThere)
{
    // The front end answers after each line; the n-th answer is "not written".
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Counted from 1. In the mismatch row the third line is the refusal itself, and the
        // unwritable log takes precedence over the short file in the status.
        int failingLine;
        std::u16string log;
    } cases[] = {
        {"opening", MakeImageBytes(64), 1, u"打开文件\r\n"},
        {"opened", MakeImageBytes(64), 2, u"打开文件\r\n打开文件成功\r\n"},
        {"header", MakeImageBytes(64), 3, u"打开文件\r\n打开文件成功\r\n读取crc\r\n"},
        {"mismatch", std::vector<uint8_t>(10, 0), 3, u"打开文件\r\n打开文件成功\r\n文件不匹配"},
    };
    for (const auto& c : cases) {
        CMemoryImage image(c.bytes);
        CMemoryLog log;
        int lines = 0;
        // The callback counts its calls and answers false at the chosen one: for failingLine 3 the
        // answers are true, true, false.
        const prepared_update prepared = PrepareUpdate({log, image, [&] { return ++lines != c.failingLine; }});
        EXPECT_EQ(prepared.status, EPreparation::LogUnwritable) << c.name;
        EXPECT_FALSE(prepared.header.has_value()) << c.name;
        EXPECT_EQ(log.Text(), c.log) << c.name;
        // An equal count shows that no further line was attempted after the refused one.
        EXPECT_EQ(lines, c.failingLine) << c.name;
    }
}

// A caller that stops at a wrong type without running the update must leave the same two lines as
// the procedure's own check. The numbers are hexadecimal: the supported type first, then the
// image's.
TEST(ImagePreparation, ARefusedTypeLogsWhatTheUpdatesTypeCheckWrites)
{
    CMemoryLog log;
    LogRefusedType(log, *ParseFirmwareHeader(MakeImageBytes(64, 0x200F)));
    EXPECT_EQ(log.Text(), u"开始升级\r\n升级固件不匹配:gamepad_type:2015---pid:200f\r\n");
}

} // namespace

} // namespace tavisk
