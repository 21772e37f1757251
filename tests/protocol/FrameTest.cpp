// Request frames as they go on the wire, and the acknowledgement rule.
#include "fixtures/Bytes.h"
#include "fixtures/ScriptedPort.h"
#include "protocol/ControllerSession.h"
#include "protocol/Frames.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Turns the fixed-size report into a vector, so that it can be compared directly with what
// ExpectedReport returns.
std::vector<uint8_t> Report(const output_report& r)
{
    return {r.begin(), r.end()};
}

// Report ID 0, then the frame's significant bytes, zeros up to 65 bytes.
std::vector<uint8_t> ExpectedReport(const std::string& significantFrameBytes)
{
    // Byte 0 stays 0 as the report ID because the copy starts at byte 1. The given frame may hold
    // at most REPORT_LENGTH - 1 bytes, since std::copy checks no bounds.
    std::vector<uint8_t> report(REPORT_LENGTH, 0);
    const std::vector<uint8_t> frame = HexBytes(significantFrameBytes);
    std::copy(frame.begin(), frame.end(), report.begin() + 1);
    return report;
}

// A reply frame from its bytes, zeros behind them.
reply_frame HexReply(const std::string& bytes)
{
    reply_frame reply;
    const std::vector<uint8_t> given = HexBytes(bytes);
    std::copy(given.begin(), given.end(), reply.bytes.begin());
    return reply;
}

// A test that scripts no answer lets the call fail and looks only at what reached the port, which
// is why several tests below ignore the returned result.
struct SessionFixture : ::testing::Test {
    CVirtualClock clock;
    CScriptedPort port{clock};
    CMemoryLog log;
    CControllerSession session{port, clock, log};
};

using WorkedFrames = SessionFixture;

TEST_F(WorkedFrames, FlashInfoIsAShortPlainFrameOfSeventeenBytes)
{
    flash_info info;
    session.ReadFlashInfo(info);
    ASSERT_EQ(port.Written().size(), 1u);
    EXPECT_EQ(Report(port.Written()[0]), ExpectedReport("05 c1 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    // The length handed to the port is that of the header, 17 bytes, although the report compared
    // above is the full zero-filled one.
    EXPECT_EQ(port.WrittenLengths()[0], 17);
}

TEST_F(WorkedFrames, EraseUnitCarriesTheCrcOfNoData)
{
    // Bytes 7 and 8 hold ff ff, the CRC-16 of no bytes, where the plain frames hold 00 00. The
    // address and the size follow as little-endian words from byte 9.
    session.EraseUnit(0x1000, 0x1000);
    ASSERT_GE(port.Written().size(), 1u);
    EXPECT_EQ(Report(port.Written()[0]), ExpectedReport("05 04 00 00 00 00 00 ff ff 00 10 00 00 00 10 00 00"));
    EXPECT_EQ(port.WrittenLengths()[0], 17);
}

TEST_F(WorkedFrames, BlockCrcRequestsCarryAddressLengthAndZero)
{
    // The 17 header bytes are followed by 12 data bytes, giving a length of 29: the address, the
    // length 0x1000 and a zero, each a little-endian word. Block 2 starts at 2 * 0x1000 = 0x2000,
    // sent as 00 20 00 00.
    const struct {
        uint32_t block;
        const char* frame;
    } cases[] = {
        {0, "05 c3 00 00 00 0c 00 00 00 0c 00 00 00 00 00 00 00 00 00 00 00 00 10 00 00 00 00 00 00"},
        {1, "05 c3 00 00 00 0c 00 00 00 0c 00 00 00 00 00 00 00 00 10 00 00 00 10 00 00 00 00 00 00"},
        {2, "05 c3 00 00 00 0c 00 00 00 0c 00 00 00 00 00 00 00 00 20 00 00 00 10 00 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        uint16_t crc = 0;
        session.ReadBlockCrc(c.block * FLASH_BLOCK_SIZE, crc, 20);
        // The cases share one session and port, so the newest report is the one that belongs to
        // this case.
        EXPECT_EQ(Report(port.Written().back()), ExpectedReport(c.frame)) << "block " << c.block;
        EXPECT_EQ(port.WrittenLengths().back(), 29) << "block " << c.block;
    }
}

TEST_F(WorkedFrames, WriteDataIsAFullCrcFrameTracedInTheLog)
{
    // The CRC-16 of these three bytes is 0x5749, sent low byte first as 49 57. The last argument,
    // 0x2e, appears at byte 9 and the offset 0 at byte 13.
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    port.Answer(AckOf(CMD_WRITE_DATA));
    EXPECT_TRUE(session.WriteDataChunk(abc, 0, 3, 0x2e));
    ASSERT_EQ(port.Written().size(), 1u);
    EXPECT_EQ(Report(port.Written()[0]),
              ExpectedReport("05 03 00 00 00 03 00 49 57 2e 00 00 00 00 00 00 00 61 62 63"));
    EXPECT_EQ(port.WrittenLengths()[0], 64);

    // The trace prints the 64 frame bytes without the report ID, in lower-case hex with no leading
    // zeros and a space after each. Twenty are spelled out here and the loop adds the other 44.
    std::u16string writeLine = u"writebuffer:5 3 0 0 0 3 0 49 57 2e 0 0 0 0 0 0 0 61 62 63 ";
    for (int i = 0; i < 44; ++i)
        writeLine += u"0 ";
    writeLine += u"\r\n";
    std::u16string replyLine = u"readbuffer:0 5 0 0 3 ";
    // Five bytes are spelled out above, so 59 zeros complete the 64 of the reply.
    for (int i = 0; i < 59; ++i)
        replyLine += u"0 ";
    replyLine += u"\r\n";
    EXPECT_EQ(log.Text(), writeLine + u"ret1\r\n" + u"iResult1\r\n" + replyLine);
}

TEST_F(WorkedFrames, IdentificationRequestSaysTwoDataBytesButCarriesNone)
{
    // The length field says 2, but the data area from byte 17 is zero and so is the CRC field. The
    // frame goes out at its full 64 bytes, unlike the other plain frames.
    uint16_t type = 0;
    session.QueryControllerType(type);
    ASSERT_EQ(port.Written().size(), 1u);
    EXPECT_EQ(Report(port.Written()[0]), ExpectedReport("05 08 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00"));
    EXPECT_EQ(port.WrittenLengths()[0], 64);
}

TEST_F(WorkedFrames, SaveHeadAndEndAreShortPlainFramesOfTheirOwnCodes)
{
    // The answers are written as raw bytes so that the position of the echo, byte 4, is tested
    // independently of the helper that builds replies.
    port.Answer(HexReply("00 05 00 00 c2 00"));
    EXPECT_TRUE(session.SaveHead());
    port.Answer(HexReply("00 05 00 00 07 00"));
    EXPECT_TRUE(session.EndUpdate());
    ASSERT_EQ(port.Written().size(), 2u);
    EXPECT_EQ(Report(port.Written()[0]), ExpectedReport("05 c2 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(Report(port.Written()[1]), ExpectedReport("05 07 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(port.WrittenLengths()[0], 17);
    EXPECT_EQ(port.WrittenLengths()[1], 17);
}

// The controller's answers as bytes: prefix 0, marker 5, status 0 and the echo in bytes 0 to 5,
// twelve bytes nobody reads, the payload from byte 18. The unread bytes hold ee so that a payload
// taken from anywhere else shows.
TEST_F(WorkedFrames, RepliesAreReadFromTheirBytes)
{
    // The spaces at both ends keep the byte pairs apart when the pieces are joined. These twelve
    // bytes fill positions 6 to 17.
    const std::string unread = " ee ee ee ee ee ee ee ee ee ee ee ee ";

    port.Answer(HexReply("00 05 00 00 c1 00" + unread + "00 20 00 00 aa bb cc dd 11 22 33 44 00 10 00 00"));
    flash_info info;
    ASSERT_TRUE(session.ReadFlashInfo(info));
    EXPECT_EQ(info.baseOffset, 0x2000u);
    EXPECT_EQ(info.eraseUnitSize, 0x1000u);

    port.Answer(HexReply("00 05 00 00 c3 00" + unread + "34 12"));
    uint16_t crc = 0;
    ASSERT_TRUE(session.ReadBlockCrc(0x2000, crc, 20));
    EXPECT_EQ(crc, 0x1234);

    port.Answer(HexReply("00 05 00 00 08 00" + unread + "15 20"));
    uint16_t type = 0;
    ASSERT_TRUE(session.QueryControllerType(type));
    EXPECT_EQ(type, 0x2015);

    // Erase and write need no payload, so the six leading bytes are enough for them to succeed.
    port.Answer(HexReply("00 05 00 00 04 00" + unread));
    EXPECT_TRUE(session.EraseUnit(0, 0x1000));
    port.Answer(HexReply("00 05 00 00 03 00" + unread));
    const uint8_t byte = 1;
    EXPECT_TRUE(session.WriteDataChunk(&byte, 0, 1, 1));
}

TEST_F(WorkedFrames, AReplyIsNoAcknowledgementWhenAnyOfItsFirstSixBytesIsOff)
{
    // Each entry changes one byte of the valid answer 00 05 00 00 c2 00. Status and echo are 16
    // bits wide, so an error in just their high byte must also refuse the reply.
    const char* refused[] = {
        "01 05 00 00 c2 00", // prefix
        "00 04 00 00 c2 00", // marker
        "00 05 01 00 c2 00", // status, low byte
        "00 05 00 01 c2 00", // status, high byte
        "00 05 00 00 c3 00", // another command
        "00 05 00 00 c2 01", // echo high byte
    };
    for (const char* reply : refused) {
        port.Answer(HexReply(reply));
        EXPECT_FALSE(session.SaveHead()) << reply;
    }
}

TEST(BuildFrame, LengthIsCappedAtFortySixAndTheCrcCoversOnlyPlacedBytes)
{
    // The frame has 64 bytes: 17 of header, 46 of data and a spare one at the end. Of these 60
    // bytes, valued 1 to 60, the first 46 fit, so frame byte 62 holds 46 and byte 63 stays 0.
    std::vector<uint8_t> data(60);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + 1);
    const built_frame built = BuildFrame(data.data(), 60, 7, 100, CMD_WRITE_DATA, 0, EFrameCrc::OfData);
    EXPECT_EQ(built.placedBytes, 46u);
    EXPECT_EQ(ReadLe16(&built.frame[CMD_DATA_LEN_OFFSET]), 46);
    EXPECT_EQ(ReadLe16(&built.frame[CMD_DATA_CRC_OFFSET]), crc16_modbus(data.data(), 46));
    EXPECT_EQ(built.frame[7], 0xa7) << "the CRC-16 of the bytes 1 to 46 is 0x11a7, low byte first";
    EXPECT_EQ(built.frame[8], 0x11);
    EXPECT_EQ(built.frame[CMD_DATA_OFFSET + 45], 46);
    EXPECT_EQ(built.frame[63], 0) << "the spare byte stays 0";
}

TEST(BuildFrame, NoDataKeepsTheLengthAndZeroDataBytes)
{
    // A null pointer with length 2 places nothing but keeps 2 in the length field. With
    // EFrameCrc::OfData the checksum then covers no bytes and is 0xFFFF; with None it stays 0.
    const struct {
        EFrameCrc crc;
        uint16_t expectedCrc;
    } cases[] = {{EFrameCrc::None, 0}, {EFrameCrc::OfData, 0xFFFF}};
    for (const auto& c : cases) {
        const built_frame built = BuildFrame(nullptr, 2, 0, 2, CMD_IDENTIFY, 0, c.crc);
        EXPECT_EQ(built.placedBytes, 0u);
        EXPECT_EQ(ReadLe16(&built.frame[CMD_DATA_LEN_OFFSET]), 2);
        EXPECT_EQ(ReadLe16(&built.frame[CMD_DATA_CRC_OFFSET]), c.expectedCrc);
        for (uint32_t i = CMD_DATA_OFFSET; i < FRAME_LENGTH; ++i)
            EXPECT_EQ(built.frame[i], 0) << "byte " << i;
    }
}

TEST(BuildFrame, ZeroLengthCrcFrameCarriesFfff)
{
    // The pointer is valid but the length is 0, so 0x42 must not show up in the data area.
    const uint8_t byte = 0x42;
    const built_frame built = BuildFrame(&byte, 0, 0, 0, CMD_WRITE_DATA, 0, EFrameCrc::OfData);
    EXPECT_EQ(ReadLe16(&built.frame[CMD_DATA_LEN_OFFSET]), 0);
    EXPECT_EQ(ReadLe16(&built.frame[CMD_DATA_CRC_OFFSET]), 0xFFFF);
    EXPECT_EQ(built.frame[CMD_DATA_OFFSET], 0);
}

using AckRule = SessionFixture;

TEST_F(AckRule, OnlyAnExactAcknowledgementCounts)
{
    // 0xC1 is the code of CMD_FLASH_INFO. The echo 0x01C1 has the right low byte, so it is refused
    // only if all 16 bits are compared.
    const struct {
        const char* name;
        reply_frame reply;
        bool acknowledges;
    } cases[] = {
        {"acknowledgement", MakeReply(0, 5, 0, 0xC1), true},
        {"status 1", MakeReply(0, 5, 1, 0xC1), false},
        {"prefix 1", MakeReply(1, 5, 0, 0xC1), false},
        {"marker 4", MakeReply(0, 4, 0, 0xC1), false},
        {"echo 0x01c1", MakeReply(0, 5, 0, 0x01C1), false},
        {"echo of another command", MakeReply(0, 5, 0, CMD_SAVE_HEAD), false},
    };
    for (const auto& c : cases) {
        port.Answer(c.reply);
        // Reading without sending a request tests the rule alone: IsAck judges the outcome of the
        // latest read.
        session.ReadReply();
        EXPECT_EQ(session.IsAck(CMD_FLASH_INFO), c.acknowledges) << c.name;
    }
}

TEST_F(AckRule, FailedReadsNeverAcknowledgeEvenWithAnOldAckInTheBuffer)
{
    // A genuine acknowledgement is read first, so the bytes in the buffer would pass the rule
    // throughout the loop. IsAck must therefore also take into account that the latest read
    // failed.
    port.Answer(AckOf(CMD_FLASH_INFO));
    session.ReadReply();
    ASSERT_TRUE(session.IsAck(CMD_FLASH_INFO));
    for (EReportRead failure : {EReportRead::TimedOut, EReportRead::LinkFailed}) {
        port.Fail(failure);
        session.ReadReply();
        EXPECT_FALSE(session.IsAck(CMD_FLASH_INFO)) << ReportReadCode(failure);
        EXPECT_EQ(session.LastReply().cmd(), CMD_FLASH_INFO) << "a failed read leaves the buffer as it was";
    }
}

} // namespace

} // namespace tavisk
