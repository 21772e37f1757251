// The protocol's commands against the virtual controller, in virtual time: retries, waits and
// bounds come out as exact numbers of frames, reads and milliseconds.
#include "ControllerRequests.h"
#include "protocol/ControllerSession.h"
#include "protocol/LogText.h"
#include "sim/SimulatedConnection.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace tavisk {

namespace {

// Drives the session's commands against a simulated controller and checks them by exact counts.
// The fixture links controller, clock, connection, log and session: a command sends its frame
// through the connection to the controller, and its waits move the shared virtual clock. Tests arm
// faults first, then run a command, then compare its result with the frames the controller
// counted, the reads the connection counted, the clock and the log text. Those counts and the
// clock run on through a test, so the table of retry cases builds a new set of objects for each
// row.
size_t CountOf(const std::u16string& text, const std::u16string& part)
{
    size_t count = 0;
    // The search goes on behind the match, so overlapping matches count once. The searched part
    // must not be empty, or the search would stay at the same position for ever.
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Splits the log and leaves the line ends on, so a test compares them too: "a\r\nb\r\n" gives
// "a\r\n" and "b\r\n". Text behind the last line end is not returned.
std::vector<std::u16string> Lines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t end = text.find(u"\r\n"); end != std::u16string::npos; end = text.find(u"\r\n", start)) {
        lines.push_back(text.substr(start, end + 2 - start));
        start = end + 2;
    }
    // The start has reached the end of the text only if the last line was closed. An empty log
    // passes with no lines.
    EXPECT_EQ(start, text.size()) << "every log line ends with \\r\\n";
    return lines;
}

// The members are built in the order they are declared, so each one is ready before a later one is
// given it. The aliases below reuse this fixture under a separate suite name for each group of
// commands.
struct SessionOnController : ::testing::Test {
    controller_config config = [] {
        controller_config c;
        c.baseOffset = 0x2000;
        c.eraseUnitSize = 0x800;
        c.flashCapacity = 256 * 1024;
        return c;
    }();
    CVirtualController controller{config};
    CVirtualClock clock;
    CSimulatedConnection connection{controller, clock};
    CMemoryLog log;
    CControllerSession session{connection, clock, log};

    // A failed assertion here keeps the test body from running. Opening takes no virtual time,
    // which lets the tests compare the clock with absolute values.
    void SetUp() override { ASSERT_TRUE(connection.Open()); }

    const std::vector<uint8_t> chunk{0x61, 0x62, 0x63};
    // Writes the three bytes at offset 0 of a region of 0x2e bytes. The region length shows up in
    // the frame as 2e.
    bool WriteChunk() { return session.WriteDataChunk(chunk.data(), 0, 3, 0x2e); }
};

using WriteDataChunkOnController = SessionOnController;

TEST_F(WriteDataChunkOnController, AFirstAcknowledgementGivesExactlyFourLogLines)
{
    // A new flash reads 0x00. Erasing it first makes the fourth byte read 0xFF below, which shows
    // that the write stopped after three bytes.
    ASSERT_TRUE(controller.Flash().Erase(0, 0x800));
    ASSERT_TRUE(WriteChunk());
    const std::vector<std::u16string> lines = Lines(log.Text());
    ASSERT_EQ(lines.size(), 4u);
    // The log prints bytes in hex without leading zeros. Here the length 3 is followed by the
    // data's CRC 0x5749, low byte first, then the region length 2e; the data starts at frame byte
    // 17.
    EXPECT_EQ(lines[0].substr(0, 60), u"writebuffer:5 3 0 0 0 3 0 49 57 2e 0 0 0 0 0 0 0 61 62 63 0 ");
    EXPECT_EQ(lines[1], u"ret1\r\n");
    EXPECT_EQ(lines[2], u"iResult1\r\n");
    EXPECT_EQ(lines[3], ByteTraceLine(u"readbuffer:", session.LastReply().bytes));
    // The line before uses the log's own formatter for the expected text, so this literal pins the
    // format itself: prefix 0, marker 5, status 0 in two bytes, then the echoed command 3.
    EXPECT_EQ(lines[3].substr(0, 22), u"readbuffer:0 5 0 0 3 0");
    EXPECT_EQ(clock.NowMs(), 5u);

    std::vector<uint8_t> stored;
    ASSERT_TRUE(controller.Flash().Read(0, 4, stored));
    EXPECT_EQ(stored, (std::vector<uint8_t>{0x61, 0x62, 0x63, 0xFF}));
}

TEST_F(WriteDataChunkOnController, RetryArithmeticTable)
{
    // Reads are counted over all attempts of one call: the first written frame may read 20
    // times, every later frame once. Each read costs 5 ms plus 200 ms when nothing comes.
    const struct {
        const char* name;
        std::vector<fault_rule> faults;
        uint32_t injectedRejections; // replies "status 1, echo 3" arriving right after the first frame
        bool unplugged;
        bool result;
        // Frames that reached the controller, not attempts: with the controller unplugged five
        // writes are tried and none is counted.
        uint32_t frames;
        uint64_t reads;
        // A pause of 10 ms follows each attempt that fails, the last one too. In the status 1 row
        // the first read costs 5 ms, 19 time-outs cost 205 ms each, then come the pause and one
        // good read: 5 + 3895 + 10 + 5 = 3915 ms.
        uint64_t ms;
    } cases[] = {
        {"first read acknowledges", {}, 0, false, true, 1, 1, 5},
        {"a stale acknowledgement of 0xC1 is read past", {{CMD_WRITE_DATA, 1, EFaultKind::StaleAckFirst}}, 0, false,
         true, 1, 2, 10},
        {"status 1, then time-outs spend the 20 reads; the second frame is acknowledged",
         {{CMD_WRITE_DATA, 1, EFaultKind::Status, 1}}, 0, false, true, 2, 21, 20 * 5 + 19 * 200 + 10 + 5},
        {"20 rejections in the first attempt, the second frame gets one read",
         {{CMD_WRITE_DATA, 1, EFaultKind::NoReply}}, 20, false, true, 2, 21, 20 * 5 + 10 + 5},
        {"after 20 reads every resend reads once",
         {{CMD_WRITE_DATA, 1, EFaultKind::NoReply}, {CMD_WRITE_DATA, 2, EFaultKind::NoReply}}, 20, false, true, 3,
         22, 20 * 5 + 10 + (5 + 200) + 10 + 5},
        {"never answered: 20 reads, then four single reads, five frames",
         {{CMD_WRITE_DATA, 0, EFaultKind::NoReply}}, 0, false, false, 5, 24,
         20 * (5 + 200) + 4 * (5 + 200) + 5 * 10},
        {"controller gone: five failed writes, no read", {}, 0, true, false, 0, 0, 5 * 10},
    };
    for (const auto& c : cases) {
        // These objects stand in for the fixture's own, because fault occurrences, read counts and
        // the clock must start from zero in each row.
        CVirtualController device(config);
        CVirtualClock time;
        CSimulatedConnection link(device, time);
        CMemoryLog trace;
        CControllerSession chunkSession(link, time, trace);
        ASSERT_TRUE(link.Open()) << c.name;
        for (const fault_rule& rule : c.faults)
            device.AddFault(rule);
        // The rows with rejections also lose the controller's own answer to the first frame, so
        // these replies alone use up its 20 reads.
        for (uint32_t i = 0; i < c.injectedRejections; ++i)
            link.InjectAfterNextRequest(MakeReplyReport(1, CMD_WRITE_DATA));
        // Unplugging comes after Open, so the session meets a link that fails while in use.
        if (c.unplugged)
            link.Unplug();

        EXPECT_EQ(chunkSession.WriteDataChunk(chunk.data(), 0, 3, 0x2e), c.result) << c.name;
        EXPECT_EQ(device.CommandCount(CMD_WRITE_DATA), c.frames) << c.name;
        EXPECT_EQ(link.ReadCalls(), c.reads) << c.name;
        EXPECT_EQ(time.NowMs(), c.ms) << c.name;
        // A read that times out logs iResult1 as well, so this count must match the reads and not
        // the replies.
        EXPECT_EQ(CountOf(trace.Text(), u"iResult1\r\n"), c.reads) << c.name;
    }
}

TEST_F(WriteDataChunkOnController, AStatusOneReplyIsLoggedAsARejection)
{
    controller.AddFault({CMD_WRITE_DATA, 1, EFaultKind::Status, 1});
    ASSERT_TRUE(WriteChunk());
    EXPECT_EQ(CountOf(log.Text(), u"cmd1---cmd_params:3\r\n"), 1u);
    // Leaving out the status in front makes this count rejections of any status, so the line found
    // above must be the only one.
    EXPECT_EQ(CountOf(log.Text(), u"---cmd_params:"), 1u) << "time-outs are no rejections";
    EXPECT_EQ(CountOf(log.Text(), u"writebuffer:"), 2u);
}

TEST_F(WriteDataChunkOnController, WritesThatAlwaysFailAreTriedFiveTimesWithoutReading)
{
    connection.Unplug();
    EXPECT_FALSE(WriteChunk());
    EXPECT_EQ(CountOf(log.Text(), u"writebuffer:"), 5u);
    EXPECT_EQ(CountOf(log.Text(), u"ret0\r\n"), 5u);
    EXPECT_EQ(CountOf(log.Text(), u"iResult"), 0u);
    // Each attempt leaves two lines, the frame and ret0, and nothing else is logged.
    EXPECT_EQ(Lines(log.Text()).size(), 10u);
    EXPECT_EQ(connection.ReadCalls(), 0u);
    EXPECT_EQ(clock.NowMs(), 50u);
    EXPECT_EQ(clock.SleepCalls(), 5u);
}

TEST_F(WriteDataChunkOnController, AResentChunkLandsOnProgrammedBytes)
{
    // The controller wrote the chunk but its answer was lost: the resend programs the same bytes
    // again, which NOR flash survives, and the flash model notices it.
    ASSERT_TRUE(controller.Flash().Erase(0, 0x800));
    controller.AddFault({CMD_WRITE_DATA, 1, EFaultKind::NoReply});
    ASSERT_TRUE(WriteChunk());
    EXPECT_EQ(controller.CommandCount(CMD_WRITE_DATA), 2u);
    // The model counts write requests, not bytes: three bytes programmed twice give 1. The erase
    // above keeps the first write out of this count.
    EXPECT_EQ(controller.Flash().WritesOnUnerased(), 1u);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(controller.Flash().Read(0, 3, stored));
    EXPECT_EQ(stored, chunk);
}

using EraseUnitOnController = SessionOnController;

TEST_F(EraseUnitOnController, ReadsPastAStaleAcknowledgementOfFlashInfo)
{
    // The last value is the command that the stale acknowledgement echoes. The 1 before it only
    // fills the status field, which this kind of fault does not use.
    controller.AddFault({CMD_ERASE_UNIT, 1, EFaultKind::StaleAckFirst, 1, CMD_FLASH_INFO});
    ASSERT_TRUE(session.EraseUnit(0x800, 0x800));
    EXPECT_EQ(connection.ReadCalls(), 2u);
    EXPECT_EQ(session.LastReply().cmd(), CMD_ERASE_UNIT);
    EXPECT_EQ(controller.CommandCount(CMD_ERASE_UNIT), 1u) << "the request is not repeated";
    std::vector<uint8_t> edges;
    // Reads one byte beyond each side of the erased unit: index 0 is address 0x7FF, index 1 is
    // 0x800, index 0x800 is 0xFFF and the last is 0x1000.
    ASSERT_TRUE(controller.Flash().Read(0x7FF, 0x802, edges));
    EXPECT_EQ(edges.front(), 0x00);
    EXPECT_EQ(edges[1], 0xFF);
    EXPECT_EQ(edges[0x800], 0xFF);
    EXPECT_EQ(edges.back(), 0x00);
}

TEST_F(EraseUnitOnController, GivesUpAfterItsBoundWhenTheControllerFallsSilent)
{
    controller.AddFault({CMD_ERASE_UNIT, 1, EFaultKind::Silence});
    EXPECT_FALSE(session.EraseUnit(0, 0x800));
    EXPECT_EQ(connection.ReadCalls(), ERASE_ACK_READ_LIMIT);
    // Every read runs into its full time-out and no pause is added between reads. Unlike a chunk,
    // the erase request is sent once and only the reading is repeated.
    EXPECT_EQ(clock.NowMs(), ERASE_ACK_READ_LIMIT * CONNECTION_OPEN_TIMEOUT_MS);
    EXPECT_EQ(controller.CommandCount(CMD_ERASE_UNIT), 1u);
}

TEST_F(EraseUnitOnController, StopsAtOnceWhenTheConnectionCloses)
{
    controller.AddFault({CMD_ERASE_UNIT, 1, EFaultKind::CloseConnection});
    EXPECT_FALSE(session.EraseUnit(0, 0x800));
    EXPECT_EQ(connection.ReadCalls(), 1u);
    EXPECT_TRUE(session.LinkLost());
    // A closed link fails the read at once, so neither a time-out nor a further read is spent on
    // it.
    EXPECT_EQ(clock.NowMs(), 0u);
}

using CommandsOnController = SessionOnController;

TEST_F(CommandsOnController, FlashInfoRoundTrip)
{
    flash_info info;
    ASSERT_TRUE(session.ReadFlashInfo(info));
    EXPECT_EQ(info.baseOffset, 0x2000u);
    EXPECT_EQ(info.eraseUnitSize, 0x800u);
    EXPECT_EQ(clock.NowMs(), FLASH_INFO_WAIT_MS);

    // Occurrences count from the controller's start, and the call above was the first, so the
    // fault hits the second request.
    controller.AddFault({CMD_FLASH_INFO, 2, EFaultKind::Status, 3});
    flash_info untouched{1, 2};
    EXPECT_FALSE(session.ReadFlashInfo(untouched));
    EXPECT_EQ(untouched.baseOffset, 1u);
    EXPECT_EQ(untouched.eraseUnitSize, 2u);
}

TEST_F(CommandsOnController, WrittenBlocksComeBackWithTheImagesCrc)
{
    // Two 4096-byte blocks written chunk by chunk as an update does, then read back by CRC.
    std::vector<uint8_t> image(2 * FLASH_BLOCK_SIZE);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const uint32_t total = static_cast<uint32_t>(image.size());
    // Four units of 0x800 bytes cover the 8192 bytes. They must all be erased before the first
    // chunk, or the count of writes on unerased flash would not stay 0.
    for (uint32_t unit = 0; unit < total / 0x800; ++unit)
        ASSERT_TRUE(session.EraseUnit(unit * 0x800, 0x800));
    for (uint32_t at = 0; at < total; at += MAX_FRAME_DATA) {
        const uint32_t length = std::min(MAX_FRAME_DATA, total - at);
        ASSERT_TRUE(session.WriteDataChunk(image.data() + at, at, length, total)) << at;
    }
    EXPECT_EQ(controller.Flash().WritesOnUnerased(), 0u);
    EXPECT_EQ(controller.RegionLength(), total);

    controller.AddFault({CMD_BLOCK_CRC, 3, EFaultKind::WrongCrc});
    for (uint32_t block = 0; block < 3; ++block) {
        // The blocks asked for are 0, 1 and 0 again, so the faulted third answer is for a block
        // whose CRC was right the first time.
        const uint32_t imageBlock = block % 2;
        const uint16_t expected =
            crc16_modbus(image.data() + imageBlock * FLASH_BLOCK_SIZE, static_cast<int32_t>(FLASH_BLOCK_SIZE));
        uint16_t crc = 0;
        // The call succeeds even when the CRC is wrong; comparing it with the image is left to the
        // caller.
        ASSERT_TRUE(session.ReadBlockCrc(imageBlock * FLASH_BLOCK_SIZE, crc, BLOCK_CRC_WAIT_MS)) << block;
        if (block < 2)
            EXPECT_EQ(crc, expected) << "block " << block;
        else
            EXPECT_EQ(crc, static_cast<uint16_t>(expected + 1)) << "the faulted answer is off by one";
    }
}

TEST_F(CommandsOnController, IdentifySaveHeadAndEnd)
{
    uint16_t type = 0;
    ASSERT_TRUE(session.QueryControllerType(type));
    EXPECT_EQ(type, 0x2015);
    EXPECT_FALSE(controller.HeadSaved());
    ASSERT_TRUE(session.SaveHead());
    EXPECT_TRUE(controller.HeadSaved());
    // The commands before may have moved the clock, so only the difference is compared.
    const uint64_t before = clock.NowMs();
    ASSERT_TRUE(session.EndUpdate());
    EXPECT_TRUE(controller.UpdateEnded());
    EXPECT_EQ(clock.NowMs() - before, END_UPDATE_DELAY_MS);

    // Occurrence 0 hits every request, so the end request already answered above does not matter.
    controller.AddFault({CMD_END_UPDATE, 0, EFaultKind::NoReply});
    EXPECT_FALSE(session.EndUpdate()) << "no answer within the read time-out";
}

} // namespace

} // namespace tavisk
