// The whole update against the virtual controller, in virtual time: the success path, each way
// it can fail and the state each leaves.
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/RecordingView.h"
#include "fixtures/TimedPort.h"
#include "protocol/Frames.h"
#include "protocol/LogText.h"
#include "sim/SimulatedConnection.h"
#include "update/UpdateProcedure.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct rig_setup {
    uint32_t contentLength = 65536;
    controller_config controller{};
    uint32_t pid = SUPPORTED_GAMEPAD_TYPE;
    size_t fileLength = SIZE_MAX;
    std::vector<fault_rule> faults;
};

// A controller, the connection to it, and everything the procedure works on.
struct CUpdateRig {
    explicit CUpdateRig(const rig_setup& setup)
        : controller(setup.controller),
          imageBytes(MakeImageBytes(setup.contentLength, setup.pid, setup.fileLength)),
          image(imageBytes)
    {
        for (const fault_rule& fault : setup.faults)
            controller.AddFault(fault);
        connection.Open();
    }

    update_result Run(bool imageOpened = true)
    {
        header = *ParseFirmwareHeader(imageBytes);
        CUpdateProcedure procedure({session, log, image, view});
        return procedure.Run(header, imageOpened);
    }

    std::vector<uint8_t> Content(uint32_t from, uint32_t length) const
    {
        const auto begin = imageBytes.begin() + FIRMWARE_HEADER_LENGTH + from;
        return {begin, begin + length};
    }

    std::vector<uint8_t> Flash(uint32_t from, uint32_t length) const
    {
        std::vector<uint8_t> bytes;
        controller.Flash().Read(from, length, bytes);
        return bytes;
    }

    std::u16string LastLogLine() const
    {
        const std::u16string& text = log.Text();
        const size_t end = text.rfind(u"\r\n");
        const size_t start = end == 0 ? 0 : text.rfind(u"\r\n", end - 1);
        return text.substr(start == std::u16string::npos ? 0 : start + 2, end - (start == std::u16string::npos ? 0 : start + 2) + 2);
    }

    size_t Count(uint8_t command) const
    {
        size_t n = 0;
        for (const timed_request& r : port.Requests())
            n += r.command == command;
        return n;
    }

    CVirtualClock clock;
    CVirtualController controller;
    CSimulatedConnection connection{controller, clock};
    CTimedPort port{connection, clock};
    CMemoryLog log;
    CControllerSession session{port, clock, log};
    CRecordingView view;
    std::vector<uint8_t> imageBytes;
    CMemoryImage image;
    kv_firmware_header header;
};

// The log lines WriteDataChunk leaves for a chunk acknowledged at the first read.
std::u16string ChunkTrace(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t total)
{
    const built_frame built = BuildFrame(data, length, offset, total, CMD_WRITE_DATA, 0, EFrameCrc::OfData);
    reply_frame ack;
    ack.bytes[REPLY_MARKER_OFFSET] = FRAME_MARKER;
    ack.bytes[REPLY_CMD_OFFSET] = CMD_WRITE_DATA;
    return ByteTraceLine(u"writebuffer:", built.frame) + u"ret1\r\n" + u"iResult1\r\n" +
           ByteTraceLine(u"readbuffer:", ack.bytes);
}

TEST(UpdateProcedure, SuccessWritesVerifiesCommitsAndEnds)
{
    CUpdateRig rig({});
    uint64_t messageTime = 0;
    rig.view.onSuccessMessage = [&] { messageTime = rig.clock.NowMs(); };
    const update_result result = rig.Run();

    ASSERT_EQ(result.outcome, EUpdateOutcome::Success) << OutcomeName(result.outcome);
    EXPECT_EQ(rig.Flash(0, 65536), rig.Content(0, 65536));
    EXPECT_EQ(rig.controller.Flash().WritesOnUnerased(), 0u);
    EXPECT_FALSE(rig.image.IsOpen());
    EXPECT_EQ(rig.view.successMessages, 1);
    EXPECT_TRUE(rig.view.successLabelShown);
    EXPECT_EQ(rig.view.buttonCalls, std::vector<bool>{false}) << "the button stays disabled";
    EXPECT_EQ(rig.view.progress.back(), 0u) << "the bar goes back to 0";

    // Flash info, 16 erases, the chunks, blocks 2..15, save head, blocks 0 and 1, end.
    std::vector<uint8_t> expected = {CMD_FLASH_INFO};
    expected.insert(expected.end(), 16, CMD_ERASE_UNIT);
    expected.insert(expected.end(), (65536 + 45) / 46, CMD_WRITE_DATA);
    expected.insert(expected.end(), 14, CMD_BLOCK_CRC);
    expected.insert(expected.end(), {CMD_SAVE_HEAD, CMD_BLOCK_CRC, CMD_BLOCK_CRC, CMD_END_UPDATE});
    EXPECT_EQ(rig.port.Commands(), expected);

    const auto& requests = rig.port.Requests();
    const timed_request& end = requests.back();
    const timed_request& lastBlock = requests[requests.size() - 2];
    EXPECT_EQ(end.timeMs - lastBlock.timeMs, END_UPDATE_DELAY_MS) << "block 1 is answered at once, then 2 s pass";
    EXPECT_EQ(messageTime, end.timeMs) << "the end request is answered at once, then the message shows";
    EXPECT_TRUE(rig.controller.UpdateEnded());
}

TEST(UpdateProcedure, SuccessLogIsByteExact)
{
    CUpdateRig rig({.contentLength = 8192});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);

    std::u16string expected = u"开始升级\r\nfileContent:2000---ret:1\r\n开始写入\r\n";
    for (uint32_t sent = 0; sent < 8192; sent += 46) {
        const uint32_t length = std::min<uint32_t>(46, 8192 + FIRMWARE_INNER_HEADER_LENGTH - sent);
        expected += ChunkTrace(rig.imageBytes.data() + FIRMWARE_HEADER_LENGTH + sent, sent, length, 8192);
    }
    expected += u"写入成功\r\n";
    EXPECT_EQ(rig.log.Text(), expected);
}

TEST(UpdateProcedure, ProgressPositionsFollowTheLookAheadRead)
{
    const struct {
        uint32_t totalBytes;
        std::vector<uint32_t> positions;
        std::vector<uint32_t> chunkAddresses;
    } cases[] = {
        {460, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 96}, {0, 46, 92, 138, 184, 230, 276, 322, 368, 414}},
        {100, {0, 46, 82, 82}, {0, 46, 92}},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = c.totalBytes});
        rig.Run();
        EXPECT_EQ(rig.view.progress, c.positions) << c.totalBytes;
        std::vector<uint32_t> addresses;
        for (const output_report& report : rig.controller.ReceivedReports())
            if (report[1 + CMD_CODE_OFFSET] == CMD_WRITE_DATA)
                addresses.push_back(ReadLe32(&report[1 + CMD_POSITION_OFFSET]));
        EXPECT_EQ(addresses, c.chunkAddresses) << c.totalBytes;
    }
}

TEST(UpdateProcedure, TheLastChunkCarriesTheInnerRecord)
{
    CUpdateRig rig({.contentLength = 100});
    rig.Run();
    std::vector<uint32_t> lengths;
    for (const output_report& report : rig.controller.ReceivedReports())
        if (report[1 + CMD_CODE_OFFSET] == CMD_WRITE_DATA)
            lengths.push_back(ReadLe16(&report[1 + CMD_DATA_LEN_OFFSET]));
    EXPECT_EQ(lengths, (std::vector<uint32_t>{46, 46, 36}));
}

TEST(UpdateProcedure, WaitsBetweenRequestAndReply)
{
    CUpdateRig rig({});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);
    const auto& requests = rig.port.Requests();
    // Flash info waits 16 ms before its read; the first erase follows at once.
    EXPECT_EQ(requests[1].timeMs - requests[0].timeMs, FLASH_INFO_WAIT_MS);
    // A block from 2 on waits 20 ms; blocks 0 and 1 wait 0 ms.
    size_t firstBlock = 0;
    while (requests[firstBlock].command != CMD_BLOCK_CRC)
        ++firstBlock;
    EXPECT_EQ(requests[firstBlock + 1].timeMs - requests[firstBlock].timeMs, BLOCK_CRC_WAIT_MS);
    const size_t saveHead = requests.size() - 4;
    ASSERT_EQ(requests[saveHead].command, CMD_SAVE_HEAD);
    EXPECT_EQ(requests[saveHead + 1].timeMs, requests[saveHead].timeMs);
    EXPECT_EQ(requests[saveHead + 2].timeMs, requests[saveHead + 1].timeMs);
}

TEST(UpdateProcedure, TypeMismatchEnablesTheButtonAndKeepsTheControllerUntouched)
{
    CUpdateRig rig({.pid = 0x200F});
    EXPECT_EQ(rig.Run().outcome, EUpdateOutcome::TypeMismatch);
    EXPECT_EQ(rig.log.Text(), u"开始升级\r\n升级固件不匹配:gamepad_type:2015---pid:200f\r\n");
    EXPECT_TRUE(rig.port.Requests().empty());
    EXPECT_EQ(rig.view.buttonCalls, (std::vector<bool>{false, true}));
    EXPECT_TRUE(rig.image.IsOpen());
}

struct failure_case {
    const char* name;
    rig_setup setup;
    EUpdateOutcome outcome;
    std::u16string lastLogLine; // empty: the last line is a frame trace
    uint32_t block = 0;
    bool imageOpenAfter = true;
};

TEST(UpdateProcedure, EachFailureStopsWhereItHappensAndLeavesTheUpdateRunning)
{
    const failure_case cases[] = {
        {"flash info unanswered", {.faults = {Fault(CMD_FLASH_INFO, 1, EFaultKind::NoReply)}},
         EUpdateOutcome::FlashInfoFailed, u"fileContent:10000---ret:0\r\n"},
        {"no content", {.contentLength = 0}, EUpdateOutcome::NoContent, u"fileContent:0---ret:1\r\n"},
        {"erase unit 0 refused, then writes on old flash",
         {.faults = {Fault(CMD_ERASE_UNIT, 0, EFaultKind::Status)}}, EUpdateOutcome::VerifyMismatch, u"", 2},
        {"every write refused", {.faults = {Fault(CMD_WRITE_DATA, 0, EFaultKind::Status)}},
         EUpdateOutcome::WriteFailed, u"写入失败\r\n"},
        {"block 3 unanswered", {.faults = {Fault(CMD_BLOCK_CRC, 2, EFaultKind::NoReply)}},
         EUpdateOutcome::VerifyReadFailed, u"", 3},
        {"block 2 differs", {.faults = {Fault(CMD_BLOCK_CRC, 1, EFaultKind::WrongCrc)}},
         EUpdateOutcome::VerifyMismatch, u"", 2},
        {"block 0 unanswered", {.faults = {Fault(CMD_BLOCK_CRC, 15, EFaultKind::NoReply)}},
         EUpdateOutcome::VerifyReadFailed, u"", 0},
        {"block 1 differs", {.faults = {Fault(CMD_BLOCK_CRC, 16, EFaultKind::WrongCrc)}},
         EUpdateOutcome::VerifyMismatch, u"", 1, false},
        {"head not saved", {.faults = {Fault(CMD_SAVE_HEAD, 1, EFaultKind::Status)}},
         EUpdateOutcome::HeadNotSaved, u"保存头部失败\r\n"},
    };
    for (const failure_case& c : cases) {
        CUpdateRig rig(c.setup);
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << OutcomeName(result.outcome);
        if (!c.lastLogLine.empty()) {
            EXPECT_EQ(rig.LastLogLine(), c.lastLogLine) << c.name;
        } else {
            EXPECT_EQ(rig.LastLogLine().rfind(u"readbuffer:", 0), 0u) << c.name << ": no line of its own";
        }
        if (c.outcome == EUpdateOutcome::VerifyMismatch || c.outcome == EUpdateOutcome::VerifyReadFailed) {
            EXPECT_EQ(result.block, c.block) << c.name;
        }
        EXPECT_EQ(rig.image.IsOpen(), c.imageOpenAfter) << c.name;
        EXPECT_FALSE(rig.view.buttonEnabled) << c.name;
        EXPECT_EQ(rig.view.successMessages, 0) << c.name;
        EXPECT_FALSE(rig.view.successLabelShown) << c.name;
        EXPECT_EQ(rig.Count(CMD_END_UPDATE), 0u) << c.name << ": a failed update is never ended";
        EXPECT_EQ(rig.log.Text().find(u"写入成功"), std::u16string::npos) << c.name;
    }
}

TEST(UpdateProcedure, EraseFailureIsLoggedAndTheWritePhaseStillRuns)
{
    CUpdateRig rig({.faults = {Fault(CMD_ERASE_UNIT, 4, EFaultKind::Status)}});
    const update_result result = rig.Run();
    EXPECT_NE(rig.log.Text().find(u"擦除失败:eraseFlashOffset:3000---eraseUnitSize:1000\r\n开始写入\r\n"),
              std::u16string::npos);
    EXPECT_EQ(rig.Count(CMD_ERASE_UNIT), 4u) << "units 4 onwards are not erased";
    EXPECT_EQ(rig.Count(CMD_WRITE_DATA), (65536u + 45) / 46);
    ASSERT_TRUE(result.eraseFailedAt);
    EXPECT_EQ(*result.eraseFailedAt, 0x3000u);
    EXPECT_EQ(result.outcome, EUpdateOutcome::VerifyMismatch) << "old flash under the unerased units shows";
    EXPECT_EQ(result.block, 3u) << "the refused unit 3 is the first not erased";
}

TEST(UpdateProcedure, EraseReadsPastAStaleAcknowledgement)
{
    CUpdateRig rig({.faults = {Fault(CMD_ERASE_UNIT, 1, EFaultKind::StaleAckFirst)}});
    EXPECT_EQ(rig.Run().outcome, EUpdateOutcome::Success);
}

TEST(UpdateProcedure, HeadBlocksAreComparedEvenForASmallRegion)
{
    CUpdateRig rig({.contentLength = 8192});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);
    const std::vector<uint8_t> commands = rig.port.Commands();
    const std::vector<uint8_t> tail(commands.end() - 4, commands.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{CMD_SAVE_HEAD, CMD_BLOCK_CRC, CMD_BLOCK_CRC, CMD_END_UPDATE}));
    EXPECT_EQ(rig.Count(CMD_BLOCK_CRC), 2u) << "no block from 2 on";
}

TEST(UpdateProcedure, VerifyCoversTheRegionsBlocksWhateverTheEraseUnit)
{
    const struct {
        uint32_t eraseUnitSize;
        uint32_t contentLength;
        size_t erases;
        size_t blockCrcs;
    } cases[] = {
        {0x10000, 0x20000, 2, 32},
        {0x800, 0x3000, 6, 3},
        {0x1000, 0x10000, 16, 16},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = c.contentLength, .controller = {.eraseUnitSize = c.eraseUnitSize}});
        EXPECT_EQ(rig.Run().outcome, EUpdateOutcome::Success) << c.eraseUnitSize;
        EXPECT_EQ(rig.Count(CMD_ERASE_UNIT), c.erases) << c.eraseUnitSize;
        EXPECT_EQ(rig.Count(CMD_BLOCK_CRC), c.blockCrcs) << c.eraseUnitSize;
    }
}

TEST(UpdateProcedure, RegionStartsAtTheControllersBaseOffset)
{
    CUpdateRig rig({.contentLength = 0x12000, .controller = {.baseOffset = 0x2000}});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);
    EXPECT_EQ(rig.Flash(0, 0x10000), rig.Content(0x2000, 0x10000));
    EXPECT_EQ(rig.controller.RegionLength(), 0x10000u);
}

TEST(UpdateProcedure, AFlashLayoutWithNoRegionErasesNothing)
{
    const struct {
        const char* name;
        controller_config controller;
    } cases[] = {
        {"erase unit 0", {.eraseUnitSize = 0}},
        {"base offset at the end of the content", {.baseOffset = 65536}},
        {"base offset past the content", {.baseOffset = 0x20000}},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.controller = c.controller});
        EXPECT_EQ(rig.Run().outcome, EUpdateOutcome::BadFlashLayout) << c.name;
        EXPECT_EQ(rig.port.Commands(), std::vector<uint8_t>{CMD_FLASH_INFO}) << c.name;
        EXPECT_EQ(rig.LastLogLine(), u"fileContent:10000---ret:1\r\n") << c.name;
    }
}

TEST(UpdateProcedure, AnImageShorterThanItsHeaderSaysEndsAsAWriteFailure)
{
    // The content stops 100 bytes in; the header promises 65536.
    rig_setup setup{.contentLength = 65536, .fileLength = FIRMWARE_HEADER_LENGTH + 100};
    CUpdateRig rig(setup);
    const update_result result = rig.Run();
    EXPECT_EQ(result.outcome, EUpdateOutcome::ImageReadFailed);
    EXPECT_EQ(rig.LastLogLine(), u"写入失败\r\n");
    EXPECT_EQ(rig.Count(CMD_WRITE_DATA), 3u) << "46 + 46 + 8 bytes, then the empty read stops it";
}

TEST(UpdateProcedure, ImageReadErrorsEndWithoutSuccess)
{
    const struct {
        const char* name;
        uint64_t failReadFrom;
        uint64_t failSeekFrom;
        EUpdateOutcome outcome;
    } cases[] = {
        {"chunk read", 5, 0, EUpdateOutcome::ImageReadFailed},
        {"look-ahead read", 6, 0, EUpdateOutcome::ImageReadFailed},
        {"seek during the write", 0, 3, EUpdateOutcome::ImageReadFailed},
        {"block read", 2 * ((65536 + 45) / 46) + 1, 0, EUpdateOutcome::ImageReadFailed},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({});
        if (c.failReadFrom != 0)
            rig.image.FailReadsFrom(c.failReadFrom);
        if (c.failSeekFrom != 0)
            rig.image.FailSeeksFrom(c.failSeekFrom);
        EXPECT_EQ(rig.Run().outcome, c.outcome) << c.name;
        EXPECT_EQ(rig.view.successMessages, 0) << c.name;
        EXPECT_EQ(rig.Count(CMD_END_UPDATE), 0u) << c.name;
    }
}

TEST(UpdateProcedure, AnImageThatIsNotOpenStopsBeforeWriting)
{
    CUpdateRig rig({});
    EXPECT_EQ(rig.Run(false).outcome, EUpdateOutcome::ImageNotOpen);
    EXPECT_EQ(rig.Count(CMD_ERASE_UNIT), 16u);
    EXPECT_EQ(rig.Count(CMD_WRITE_DATA), 0u);
    EXPECT_EQ(rig.LastLogLine(), u"fileContent:10000---ret:1\r\n");
}

TEST(UpdateProcedure, APulledControllerIsReportedAsALostLink)
{
    CUpdateRig rig({.faults = {Fault(CMD_WRITE_DATA, 100, EFaultKind::CloseConnection)}});
    const update_result result = rig.Run();
    EXPECT_EQ(result.outcome, EUpdateOutcome::WriteFailed);
    EXPECT_TRUE(result.linkLost);
    EXPECT_EQ(rig.controller.CommandCount(CMD_WRITE_DATA), 100u) << "nothing more arrives once the link is gone";
}

} // namespace
