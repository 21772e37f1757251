// The whole update against the virtual controller, in virtual time: the success path, each way
// it can fail and the state each leaves.
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/RecordingView.h"
#include "fixtures/TimedPort.h"
#include "protocol/Frames.h"
#include "protocol/Identification.h"
#include "protocol/LogText.h"
#include "sim/SimulatedConnection.h"
#include "update/UpdateProcedure.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavisk {

namespace {

// The defaults describe a 64 KiB image of the supported type and a controller without faults, so a
// test names just what differs. Tests fill this with designated initializers, which must follow
// the order of the members; moving a member breaks them.
struct rig_setup {
    uint32_t contentLength = 65536;
    controller_config controller{};
    uint32_t pid = SUPPORTED_GAMEPAD_TYPE;
    // A smaller value cuts the file short while its header still promises contentLength.
    size_t fileLength = SIZE_MAX;
    // A fault's number counts the requests of its command from 1; 0 applies it to all of them.
    std::vector<fault_rule> faults;
    uint32_t padding = 0;           // the last bytes of the content are 0xFF, as firmware often ends
    std::vector<uint8_t> trailing;  // other bytes behind the inner record
    bool oldFirmware = false;       // the flash holds an older firmware everywhere before the update
};

// The older firmware a controller holds before the update.
constexpr uint8_t OLD_FIRMWARE_BYTE = 0x3C;
// Twice the default content length, so there is older firmware behind the region too and a test
// can see whether it was left alone.
constexpr uint32_t OLD_FIRMWARE_LENGTH = 0x20000;

std::vector<uint8_t> Bytes(size_t count, uint8_t value)
{
    return std::vector<uint8_t>(count, value);
}

// Builds the file as header, content and inner record, then overwrites the end of the content with
// the padding and appends the trailing bytes. The header is not touched by either step, so the
// promised length stays contentLength.
std::vector<uint8_t> SetupImageBytes(const rig_setup& setup)
{
    std::vector<uint8_t> bytes = MakeImageBytes(setup.contentLength, setup.pid, setup.fileLength);
    const auto contentEnd = bytes.begin() + FIRMWARE_HEADER_LENGTH + setup.contentLength;
    // This has to come before the insert, which may move the buffer and leave contentEnd invalid.
    // With no padding the range is empty.
    std::fill(contentEnd - setup.padding, contentEnd, 0xFF);
    bytes.insert(bytes.end(), setup.trailing.begin(), setup.trailing.end());
    return bytes;
}

// A controller, the connection to it, and everything the procedure works on.
struct CUpdateRig {
    explicit CUpdateRig(const rig_setup& setup)
        : controller(setup.controller),
          imageBytes(SetupImageBytes(setup)),
          image(imageBytes)
    {
        for (const fault_rule& fault : setup.faults)
            controller.AddFault(fault);
        if (setup.oldFirmware) {
            // Flash has to be erased before it is written; the simulated flash counts writes on
            // bytes that were not.
            controller.Flash().Erase(0, OLD_FIRMWARE_LENGTH);
            controller.Flash().Write(0, std::vector<uint8_t>(OLD_FIRMWARE_LENGTH, OLD_FIRMWARE_BYTE));
        }
        connection.Open();
    }

    // Runs one update over the rig's session, log, image and view, which keep their contents
    // afterwards for the test to examine. imageOpened is passed on as the caller's word and does
    // not close or open the image.
    update_result Run(bool imageOpened = true, EUpdateMode mode = EUpdateMode::Update)
    {
        // Parsed at each run and not in the constructor, so a test may rewrite the header in
        // imageBytes after building the rig. At least 28 bytes must be there, or there is no
        // header to dereference.
        header = *ParseFirmwareHeader(imageBytes);
        CUpdateProcedure procedure({session, log, image, view});
        return procedure.Run(header, imageOpened, mode);
    }

    // Counts from the start of the content, not of the file: Content(0x2000, n) begins at file
    // offset 0x201C. The range must lie inside imageBytes.
    std::vector<uint8_t> Content(uint32_t from, uint32_t length) const
    {
        const auto begin = imageBytes.begin() + FIRMWARE_HEADER_LENGTH + from;
        return {begin, begin + length};
    }

    // Address 0 is the start of the region, not of the content. With a base offset of 0x2000,
    // Flash(0, n) therefore matches Content(0x2000, n).
    std::vector<uint8_t> Flash(uint32_t from, uint32_t length) const
    {
        std::vector<uint8_t> bytes;
        controller.Flash().Read(from, length, bytes);
        return bytes;
    }

    // Returns the last complete line together with its line end, for a log that ends in one. For
    // "a\r\nbc\r\n" the last line end is at 5 and the one before it at 1, so the result is the 4
    // characters from 3 on, "bc\r\n".
    std::u16string LastLogLine() const
    {
        const std::u16string& text = log.Text();
        const size_t end = text.rfind(u"\r\n");
        // The search starts one before the last line end, or it would find that same one again.
        // With a single line it finds nothing, and the text is taken from 0.
        const size_t start = end == 0 ? 0 : text.rfind(u"\r\n", end - 1);
        return text.substr(start == std::u16string::npos ? 0 : start + 2, end - (start == std::u16string::npos ? 0 : start + 2) + 2);
    }

    // Counts the requests the port recorded, which is the sending side; CommandCount of the
    // controller is the receiving side.
    size_t Count(uint8_t command) const
    {
        size_t n = 0;
        for (const timed_request& r : port.Requests())
            n += r.command == command;
        return n;
    }

    // The order of these members matters, because they are built in it: the connection refers to
    // the controller and the clock, the port to the connection, the session to the port and the
    // log. The one clock they share is virtual, so waits take no real time and request times can
    // be compared exactly.
    CVirtualClock clock;
    CVirtualController controller;
    CSimulatedConnection connection{controller, clock};
    CTimedPort port{connection, clock};
    CMemoryLog log;
    CControllerSession session{port, clock, log};
    CRecordingView view;
    // Stays in front of image, which is built from it.
    std::vector<uint8_t> imageBytes;
    CMemoryImage image;
    // Holds nothing useful until Run fills it.
    kv_firmware_header header;
};

// The log lines WriteDataChunk leaves for a chunk acknowledged at the first read.
std::u16string ChunkTrace(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t total)
{
    // The expected frame comes from the same builder the update uses. This therefore pins which
    // lines are logged, in what order and with which data, offset and length, but not the layout
    // of a frame.
    const built_frame built = BuildFrame(data, length, offset, total, CMD_WRITE_DATA, 0, EFrameCrc::OfData);
    reply_frame ack;
    // An acknowledgement is recognised here by its marker and by the echoed command.
    ack.bytes[REPLY_MARKER_OFFSET] = FRAME_MARKER;
    ack.bytes[REPLY_CMD_OFFSET] = CMD_WRITE_DATA;
    return ByteTraceLine(u"writebuffer:", built.frame) + u"ret1\r\n" + u"iResult1\r\n" +
           ByteTraceLine(u"readbuffer:", ack.bytes);
}

// The reference run with 64 KiB and 4 KiB units: 16 erase units and 16 verify blocks. It fixes the
// order of requests that the failure tests rely on when they count them, above all that blocks 2
// to 15 are compared before the head is saved, and blocks 0 and 1 after it.
TEST(UpdateProcedure, SuccessWritesVerifiesCommitsAndEnds)
{
    CUpdateRig rig({});
    uint64_t messageTime = 0;
    bool imageHeldAtOutcome = false;
    size_t phasesAtOutcome = 0;
    // Takes a snapshot while the outcome is being reported. After the run the image is closed and
    // the last phase is in, so neither could be told from the final state.
    rig.view.onOutcome = [&](EUpdateOutcome) {
        messageTime = rig.clock.NowMs();
        imageHeldAtOutcome = rig.image.IsOpen();
        phasesAtOutcome = rig.view.phases.size();
    };
    const update_result result = rig.Run();

    ASSERT_EQ(result.outcome, EUpdateOutcome::Success) << OutcomeName(result.outcome);
    EXPECT_EQ(rig.Flash(0, 65536), rig.Content(0, 65536));
    EXPECT_EQ(rig.controller.Flash().WritesOnUnerased(), 0u);
    EXPECT_FALSE(rig.image.IsOpen());
    // One success, reported while the image is still held, between the finish's two steps; no
    // refused type (which gives the dialog's button back): the button stays disabled.
    EXPECT_EQ(rig.view.outcomes, std::vector<EUpdateOutcome>{EUpdateOutcome::Success});
    EXPECT_TRUE(imageHeldAtOutcome);
    // Exactly one phase report may follow the outcome. The assertion also guards the index below,
    // which needs at least one report before it.
    ASSERT_EQ(phasesAtOutcome + 1, rig.view.phases.size());
    EXPECT_EQ(rig.view.phases[phasesAtOutcome - 1], (phase_report{EUpdatePhase::Finish, 0, 1}));
    EXPECT_EQ(rig.view.phases.back(), (phase_report{EUpdatePhase::Finish, 1, 1}));
    EXPECT_EQ(rig.view.PhasesBegun(),
              (std::vector<EUpdatePhase>{EUpdatePhase::TypeCheck, EUpdatePhase::FlashInfo, EUpdatePhase::Erase,
                                         EUpdatePhase::Write, EUpdatePhase::Verify, EUpdatePhase::HeadCommit,
                                         EUpdatePhase::HeadVerify, EUpdatePhase::Finish}));
    EXPECT_EQ(rig.view.progress.back(), 0u) << "the bar goes back to 0";

    // Flash info, 16 erases, the chunks, blocks 2..15, save head, blocks 0 and 1, end.
    std::vector<uint8_t> expected = {CMD_FLASH_INFO};
    expected.insert(expected.end(), 16, CMD_ERASE_UNIT);
    // A chunk carries up to 46 bytes and the division rounds up: 65581 / 46 gives 1425 chunks, the
    // last of them starting at 65504.
    expected.insert(expected.end(), (65536 + 45) / 46, CMD_WRITE_DATA);
    // Blocks 0 and 1 are missing from this group because they are compared once the head is saved.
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

// Two blocks are the head blocks alone, and the region fits whole units. The text shows that
// erasing, comparing, saving the head and ending leave no line when they succeed; just the chunks
// are traced. Lengths are logged in hexadecimal, so 8192 appears as 2000.
TEST(UpdateProcedure, SuccessLogIsByteExact)
{
    CUpdateRig rig({.contentLength = 8192});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);

    std::u16string expected = u"开始升级\r\nfileContent:2000---ret:1\r\n开始写入\r\n";
    for (uint32_t sent = 0; sent < 8192; sent += 46) {
        // The data to send runs on into the inner record behind the content. The last chunk starts
        // at 8188 and would carry 4 bytes of the region; with the 28 of the record it carries 32.
        const uint32_t length = std::min<uint32_t>(46, 8192 + FIRMWARE_INNER_HEADER_LENGTH - sent);
        expected += ChunkTrace(rig.imageBytes.data() + FIRMWARE_HEADER_LENGTH + sent, sent, length, 8192);
    }
    expected += u"写入成功\r\n";
    EXPECT_EQ(rig.log.Text(), expected);
}

// The bar is in percent and moves by the length read for the next chunk, not by what was just
// sent. For 100 bytes the next chunks are 46 and 36 long, which gives 46 and 82, and then nothing
// is left to read and 82 is repeated. For 460 bytes the read after the tenth chunk gets the 28
// bytes of the record: 442 / 460 is 96. That read is never sent as a chunk, since the region is
// already complete.
TEST(UpdateProcedure, ProgressPositionsFollowTheLookAheadRead)
{
    const struct {
        uint32_t totalBytes;
        std::vector<uint32_t> positions;
        std::vector<uint32_t> chunkAddresses;
    } cases[] = {
        // The last 0 is the success: the head block is all the region has and the update completes.
        {460, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 96, 0}, {0, 46, 92, 138, 184, 230, 276, 322, 368, 414}},
        {100, {0, 46, 82, 82, 0}, {0, 46, 92}},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = c.totalBytes});
        rig.Run();
        EXPECT_EQ(rig.view.progress, c.positions) << c.totalBytes;
        std::vector<uint32_t> addresses;
        // A report has one byte ahead of the frame, hence the 1 added to each frame offset.
        for (const output_report& report : rig.controller.ReceivedReports())
            if (report[1 + CMD_CODE_OFFSET] == CMD_WRITE_DATA)
                addresses.push_back(ReadLe32(&report[1 + CMD_POSITION_OFFSET]));
        EXPECT_EQ(addresses, c.chunkAddresses) << c.totalBytes;
    }
}

// Of 100 bytes, 8 are left after two chunks of 46. The 28 bytes of the record follow them in the
// same chunk, making 36, although they lie past the region.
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

// The simulated controller answers at once, so the time between two requests is the wait between
// the first one and the reading of its reply. A wait added or dropped anywhere in the procedure
// shows up as a different gap.
TEST(UpdateProcedure, WaitsBetweenRequestAndReply)
{
    CUpdateRig rig({});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);
    const auto& requests = rig.port.Requests();
    // Flash info waits 16 ms before its read; the first erase follows at once.
    EXPECT_EQ(requests[1].timeMs - requests[0].timeMs, FLASH_INFO_WAIT_MS);
    // A block from 2 on waits 20 ms; blocks 0 and 1 wait 0 ms.
    size_t firstBlock = 0;
    // Ends because the run above succeeded and so compared blocks; without that assertion the
    // search could run past the end.
    while (requests[firstBlock].command != CMD_BLOCK_CRC)
        ++firstBlock;
    EXPECT_EQ(requests[firstBlock + 1].timeMs - requests[firstBlock].timeMs, BLOCK_CRC_WAIT_MS);
    // A successful run over two or more blocks ends in save head, block 0, block 1 and end, so
    // save head is the fourth from the last.
    const size_t saveHead = requests.size() - 4;
    ASSERT_EQ(requests[saveHead].command, CMD_SAVE_HEAD);
    // Equal times mean that no wait follows the save head request, and the next check says the
    // same of block 0.
    EXPECT_EQ(requests[saveHead + 1].timeMs, requests[saveHead].timeMs);
    EXPECT_EQ(requests[saveHead + 2].timeMs, requests[saveHead + 1].timeMs);
}

// The type check needs nothing but the header, so it runs before the first request: the port stays
// unused, the bar is never touched and the image is still open for the caller.
TEST(UpdateProcedure, TypeMismatchIsReportedAtOnceAndKeepsTheControllerUntouched)
{
    CUpdateRig rig({.pid = 0x200F});
    EXPECT_EQ(rig.Run().outcome, EUpdateOutcome::TypeMismatch);
    EXPECT_EQ(rig.log.Text(), u"开始升级\r\n升级固件不匹配:gamepad_type:2015---pid:200f\r\n");
    EXPECT_TRUE(rig.port.Requests().empty());
    // The refusal is reported before its log line (the dialog gives its button back first).
    std::u16string logAtOutcome;
    // A second run is needed to see the order: once a run is over, the log holds the refusal line
    // whichever came first.
    CUpdateRig again({.pid = 0x200F});
    again.view.onOutcome = [&](EUpdateOutcome) { logAtOutcome = again.log.Text(); };
    again.Run();
    EXPECT_EQ(logAtOutcome, u"开始升级\r\n");
    EXPECT_EQ(rig.view.outcomes, std::vector<EUpdateOutcome>{EUpdateOutcome::TypeMismatch});
    EXPECT_EQ(rig.view.phases, (std::vector<phase_report>{{EUpdatePhase::TypeCheck, 0, 1}}));
    EXPECT_TRUE(rig.view.progress.empty());
    EXPECT_TRUE(rig.image.IsOpen());
}

// One fault, or one unusable image, and the state the update must stop in.
struct failure_case {
    const char* name;
    rig_setup setup;
    EUpdateOutcome outcome;
    std::u16string lastLogLine; // empty: the last line is a frame trace
    // Compared for the two verify outcomes only; the other rows leave it at 0.
    uint32_t block = 0;
    bool imageOpenAfter = true;
};

TEST(UpdateProcedure, EachFailureStopsWhereItHappensAndLeavesTheUpdateRunning)
{
    // The fault numbers of the block rows count CRC requests, not blocks. Blocks 2 to 15 are
    // requests 1 to 14, so request 2 asks for block 3; after the head is saved, blocks 0 and 1 are
    // requests 15 and 16. A change in the order of comparison moves these numbers.
    const failure_case cases[] = {
        {"flash info unanswered", {.faults = {Fault(CMD_FLASH_INFO, 1, EFaultKind::NoReply)}},
         EUpdateOutcome::FlashInfoFailed, u"fileContent:10000---ret:0\r\n"},
        {"no content", {.contentLength = 0}, EUpdateOutcome::NoContent, u"fileContent:0---ret:1\r\n"},
        {"erase unit 0 refused: nothing is written",
         {.faults = {Fault(CMD_ERASE_UNIT, 0, EFaultKind::Status)}}, EUpdateOutcome::EraseFailed,
         u"擦除失败:eraseFlashOffset:0---eraseUnitSize:1000\r\n"},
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
            // Searching backwards from position 0 can match at the very start or not at all, which
            // makes this a test for the prefix.
            EXPECT_EQ(rig.LastLogLine().rfind(u"readbuffer:", 0), 0u) << c.name << ": no line of its own";
        }
        if (c.outcome == EUpdateOutcome::VerifyMismatch || c.outcome == EUpdateOutcome::VerifyReadFailed) {
            EXPECT_EQ(result.block, c.block) << c.name;
        }
        // Among these rows the image is closed for just one, the mismatch in block 1, which is the
        // last block to be compared.
        EXPECT_EQ(rig.image.IsOpen(), c.imageOpenAfter) << c.name;
        // One report, this failure: no success, and nothing that gives the dialog's button back.
        EXPECT_EQ(rig.view.outcomes, std::vector<EUpdateOutcome>{c.outcome}) << c.name;
        EXPECT_EQ(rig.view.PhasesBegun().front(), EUpdatePhase::TypeCheck) << c.name;
        EXPECT_NE(rig.view.phases.back().phase, EUpdatePhase::Finish) << c.name;
        EXPECT_EQ(rig.Count(CMD_END_UPDATE), 0u) << c.name << ": a failed update is never ended";
        // The line for a successful write belongs to the completed update and not to the end of
        // the writing: it must be missing even when all chunks arrived and a later block or the
        // head failed.
        EXPECT_EQ(rig.log.Text().find(u"写入成功"), std::u16string::npos) << c.name;
    }
}

TEST(UpdateProcedure, ARefusedEraseEndsTheUpdateWithNothingWrittenOrCommitted)
{
    // Writing on flash the controller could not erase leaves it corrupt; a region of two
    // blocks or less would even have its head committed before any comparison.
    const struct {
        const char* name;
        uint32_t contentLength;
        // The fault counts from 1 and the units from 0, so refusing erase 4 hits unit 3, at 3 *
        // 0x1000 = 0x3000.
        uint32_t refusedUnit; // 1-based
        std::u16string logTail;
    } cases[] = {
        {"unit 3 of 64 KiB", 65536, 4, u"fileContent:10000---ret:1\r\n擦除失败:eraseFlashOffset:3000---eraseUnitSize:1000\r\n"},
        {"unit 1 of 8 KiB", 8192, 2, u"fileContent:2000---ret:1\r\n擦除失败:eraseFlashOffset:1000---eraseUnitSize:1000\r\n"},
        {"unit 0 of 100 bytes", 100, 1, u"fileContent:64---ret:1\r\n擦除失败:eraseFlashOffset:0---eraseUnitSize:1000\r\n"},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = c.contentLength,
                        .faults = {Fault(CMD_ERASE_UNIT, c.refusedUnit, EFaultKind::Status)},
                        .oldFirmware = true});
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, EUpdateOutcome::EraseFailed) << c.name << ": " << OutcomeName(result.outcome);
        ASSERT_TRUE(result.eraseFailedAt) << c.name;
        EXPECT_EQ(*result.eraseFailedAt, (c.refusedUnit - 1) * 0x1000) << c.name;
        const std::u16string& text = rig.log.Text();
        // The smaller of the two lengths keeps the subtraction from wrapping when the log is
        // shorter than the expected tail; the comparison then simply fails.
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.logTail.size())), c.logTail)
            << c.name << ": the erase failure is the last line";
        EXPECT_EQ(rig.Count(CMD_ERASE_UNIT), c.refusedUnit) << c.name << ": later units are not erased";
        const std::vector<uint8_t> commands = rig.port.Commands();
        // One flash information request plus the erases up to and including the refused one.
        // Anything sent after the refusal would raise the count.
        EXPECT_EQ(commands.size(), 1u + c.refusedUnit) << c.name << ": no write, no block CRC, no head, no end";
        EXPECT_FALSE(rig.controller.HeadSaved()) << c.name;
        EXPECT_FALSE(rig.controller.UpdateEnded()) << c.name;
        // The refused unit starts at (refusedUnit - 1) * 0x1000. Finding the older bytes there
        // also shows that no chunk was written over them.
        EXPECT_EQ(rig.Flash(c.refusedUnit * 0x1000 - 0x1000, 4), std::vector<uint8_t>(4, OLD_FIRMWARE_BYTE))
            << c.name << ": the refused unit keeps the old firmware";
    }
}

TEST(UpdateProcedure, EraseReadsPastAStaleAcknowledgementAndAccountsForIt)
{
    // A copy of the flash information answer says what the answer taken said; an answer echoing
    // flash information that is no copy of it shows that phase out of step: nothing is written.
    const struct {
        const char* name;
        fault_rule fault;
        EUpdateOutcome outcome;
    } cases[] = {
        {"a copy of the flash information answer ahead of unit 0's", Fault(CMD_FLASH_INFO, 1, EFaultKind::LateCopy),
         EUpdateOutcome::Success},
        {"another flash information acknowledgement ahead of unit 0's", Fault(CMD_ERASE_UNIT, 1, EFaultKind::StaleAckFirst),
         EUpdateOutcome::OutOfStep},
    };
    // Both rows put an unexpected flash information answer in front of the erase's own. What
    // separates them is whether it equals the answer already taken, so reading past stale answers
    // must include comparing their content.
    for (const auto& c : cases) {
        CUpdateRig rig({.faults = {c.fault}});
        EXPECT_EQ(rig.Run().outcome, c.outcome) << c.name;
        if (c.outcome != EUpdateOutcome::Success) {
            EXPECT_EQ(rig.Count(CMD_WRITE_DATA), 0u) << c.name;
            EXPECT_FALSE(rig.controller.HeadSaved()) << c.name;
        }
    }
}

// 8192 bytes are blocks 0 and 1 and nothing else, so there is nothing to compare before the head
// is saved. The comparison of these two afterwards is the only one such a small region gets.
TEST(UpdateProcedure, HeadBlocksAreComparedEvenForASmallRegion)
{
    CUpdateRig rig({.contentLength = 8192});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);
    const std::vector<uint8_t> commands = rig.port.Commands();
    const std::vector<uint8_t> tail(commands.end() - 4, commands.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{CMD_SAVE_HEAD, CMD_BLOCK_CRC, CMD_BLOCK_CRC, CMD_END_UPDATE}));
    EXPECT_EQ(rig.Count(CMD_BLOCK_CRC), 2u) << "no block from 2 on";
}

// The number of erases follows the controller's unit and the number of CRC requests the fixed
// 4096-byte block. 0x20000 bytes in 64 KiB units take 2 erases but 32 comparisons; taking the unit
// count for both would leave 30 blocks unchecked.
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
    // The first 0x2000 bytes of the content are skipped and the rest lands at the region's start,
    // which leaves 0x12000 - 0x2000 = 0x10000 bytes.
    EXPECT_EQ(rig.Flash(0, 0x10000), rig.Content(0x2000, 0x10000));
    EXPECT_EQ(rig.controller.RegionLength(), 0x10000u);
}

// The layout is known once the flash information has arrived, so that one request is sent and
// nothing after it. The content here has the default 65536 bytes, which makes the second row an
// empty region. No line is logged for this refusal; the flash information line stays the last.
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

TEST(UpdateProcedure, AnImageShorterThanItsHeaderSaysIsRefusedBeforeAnythingIsErased)
{
    // The content stops 100 bytes in; the header promises 65536. The image is read whole before
    // the first erase, so the controller keeps what it holds.
    rig_setup setup{.contentLength = 65536, .fileLength = FIRMWARE_HEADER_LENGTH + 100, .oldFirmware = true};
    CUpdateRig rig(setup);
    const update_result result = rig.Run();
    EXPECT_EQ(result.outcome, EUpdateOutcome::ImageReadFailed);
    EXPECT_EQ(rig.LastLogLine(), u"写入失败\r\n");
    EXPECT_EQ(rig.port.Commands(), std::vector<uint8_t>{CMD_FLASH_INFO});
    // The whole range still holds the older bytes, so neither an erase nor a write touched it.
    EXPECT_EQ(rig.Flash(0, 65536), Bytes(65536, OLD_FIRMWARE_BYTE));
}

TEST(UpdateProcedure, ImageReadErrorsEndWithoutSuccess)
{
    const struct {
        const char* name;
        // Counts reads from 1, as failSeekFrom does seeks; 0 leaves that fault out. The second row
        // passes the first read and fails the next, so a read that succeeded once must not be
        // taken for a complete image.
        uint64_t failReadFrom;
        uint64_t failSeekFrom;
        EUpdateOutcome outcome;
    } cases[] = {
        {"first read of the image", 1, 0, EUpdateOutcome::ImageReadFailed},
        {"a later read of the image", 2, 0, EUpdateOutcome::ImageReadFailed},
        {"seek to the region", 0, 1, EUpdateOutcome::ImageReadFailed},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({});
        if (c.failReadFrom != 0)
            rig.image.FailReadsFrom(c.failReadFrom);
        if (c.failSeekFrom != 0)
            rig.image.FailSeeksFrom(c.failSeekFrom);
        EXPECT_EQ(rig.Run().outcome, c.outcome) << c.name;
        EXPECT_EQ(rig.view.outcomes, std::vector<EUpdateOutcome>{c.outcome}) << c.name;
        EXPECT_EQ(rig.Count(CMD_END_UPDATE), 0u) << c.name;
        EXPECT_EQ(rig.port.Commands(), std::vector<uint8_t>{CMD_FLASH_INFO}) << c.name << ": nothing erased";
        // An update says the write failed; a verification that the image could not be read.
        for (const EUpdateMode mode : {EUpdateMode::Update, EUpdateMode::VerifyOnly}) {
            CUpdateRig again({});
            if (c.failReadFrom != 0)
                again.image.FailReadsFrom(c.failReadFrom);
            if (c.failSeekFrom != 0)
                again.image.FailSeeksFrom(c.failSeekFrom);
            EXPECT_EQ(again.Run(true, mode).outcome, c.outcome) << c.name;
            EXPECT_EQ(again.LastLogLine(), mode == EUpdateMode::Update ? u"写入失败\r\n" : u"校验时读取文件失败\r\n")
                << c.name;
        }
    }
}

// A dry run stops after the flash information and still reports success. A verification goes on to
// compare, and it finds a mismatch here because this controller was never given the image. Neither
// touches the progress bar or sends the end request.
TEST(UpdateProcedure, ARunThatWritesNothingReportsItsOutcomeOnceAndNeverFinishes)
{
    // Only a committed update reaches the finish, which is what a front end shows as "updated".
    const struct {
        const char* name;
        EUpdateMode mode;
        rig_setup setup;
        EUpdateOutcome outcome;
        EUpdatePhase lastPhase;
    } cases[] = {
        {"dry run", EUpdateMode::DryRun, {}, EUpdateOutcome::Success, EUpdatePhase::FlashInfo},
        {"verify of a held image", EUpdateMode::VerifyOnly, {}, EUpdateOutcome::VerifyMismatch, EUpdatePhase::Verify},
        {"dry run of another type", EUpdateMode::DryRun, {.pid = 0x200F}, EUpdateOutcome::TypeMismatch,
         EUpdatePhase::TypeCheck},
    };
    for (const auto& c : cases) {
        CUpdateRig rig(c.setup);
        EXPECT_EQ(rig.Run(true, c.mode).outcome, c.outcome) << c.name;
        EXPECT_EQ(rig.view.outcomes, std::vector<EUpdateOutcome>{c.outcome}) << c.name;
        ASSERT_FALSE(rig.view.phases.empty()) << c.name;
        EXPECT_EQ(rig.view.phases.back().phase, c.lastPhase) << c.name;
        EXPECT_TRUE(rig.view.progress.empty()) << c.name;
        EXPECT_EQ(rig.Count(CMD_END_UPDATE), 0u) << c.name;
    }
}

// The image object is in fact open; the procedure goes by the flag it is given. The flag is looked
// at after the flash information was asked for, which is why that line is in the log, and before
// the first erase.
TEST(UpdateProcedure, AnImageThatIsNotOpenStopsBeforeErasing)
{
    CUpdateRig rig({});
    EXPECT_EQ(rig.Run(false).outcome, EUpdateOutcome::ImageNotOpen);
    EXPECT_EQ(rig.Count(CMD_ERASE_UNIT), 0u);
    EXPECT_EQ(rig.Count(CMD_WRITE_DATA), 0u);
    EXPECT_EQ(rig.LastLogLine(), u"fileContent:10000---ret:1\r\n");
}

TEST(UpdateProcedure, APulledControllerIsReportedAsALostLink)
{
    // The link goes down at the 100th chunk, which the controller still counts as received.
    CUpdateRig rig({.faults = {Fault(CMD_WRITE_DATA, 100, EFaultKind::CloseConnection)}});
    const update_result result = rig.Run();
    EXPECT_EQ(result.outcome, EUpdateOutcome::WriteFailed);
    // A refused write and a lost link share the outcome WriteFailed; this flag tells the two
    // apart.
    EXPECT_TRUE(result.linkLost);
    EXPECT_EQ(rig.controller.CommandCount(CMD_WRITE_DATA), 100u) << "nothing more arrives once the link is gone";
}

TEST(UpdateProcedure, RegionsOfAnyLengthEndWithTheFlashEqualToTheImage)
{
    // The last block of a region that is not whole blocks holds the region's bytes and erased
    // flash behind them, or the bytes the last chunk carried past the region when the controller
    // keeps them. Either is a correct controller; neither may be failed after erasing.
    const struct {
        const char* name;
        // In 5000 bytes the last chunk starts at 4968 and carries 32 bytes of the region and 14
        // from behind it. The flash at 5000 to 5013 therefore holds either 0xFF or those 14 bytes,
        // depending on keepBytesPastRegion, and the CRC of block 1 covers them. The comparison has
        // to accept both.
        rig_setup setup;
    } cases[] = {
        {"100 bytes", {.contentLength = 100}},
        {"100 bytes, bytes past the region kept", {.contentLength = 100, .controller = {.keepBytesPastRegion = true}}},
        {"3000 bytes, older firmware behind", {.contentLength = 3000, .oldFirmware = true}},
        {"4096 bytes, older firmware behind", {.contentLength = 4096, .oldFirmware = true}},
        {"4096 bytes, kept, older firmware behind",
         {.contentLength = 4096, .controller = {.keepBytesPastRegion = true}, .oldFirmware = true}},
        {"5000 bytes", {.contentLength = 5000}},
        {"5000 bytes, kept", {.contentLength = 5000, .controller = {.keepBytesPastRegion = true}}},
        {"5000 bytes padded with 0xFF", {.contentLength = 5000, .padding = 1000}},
        {"5000 bytes, other bytes behind the record",
         {.contentLength = 5000, .controller = {.keepBytesPastRegion = true}, .trailing = Bytes(5000, 0x96)}},
        {"65537 bytes", {.contentLength = 65537}},
        {"65537 bytes, kept, older firmware behind",
         {.contentLength = 65537, .controller = {.keepBytesPastRegion = true}, .oldFirmware = true}},
        {"70000 bytes padded with 0xFF", {.contentLength = 70000, .padding = 4000}},
        {"70000 bytes, kept, other bytes behind",
         {.contentLength = 70000, .controller = {.keepBytesPastRegion = true}, .trailing = Bytes(9000, 0x12)}},
        {"0x12345 bytes from base offset 0x2000", {.contentLength = 0x12345, .controller = {.baseOffset = 0x2000}}},
        {"0x12345 bytes from base offset 0x2000, kept, other bytes behind",
         {.contentLength = 0x12345,
          .controller = {.baseOffset = 0x2000, .keepBytesPastRegion = true},
          .trailing = Bytes(300, 0x77)}},
        {"5000 bytes in 8 KiB erase units", {.contentLength = 5000, .controller = {.eraseUnitSize = 0x2000}}},
    };
    for (const auto& c : cases) {
        CUpdateRig rig(c.setup);
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, EUpdateOutcome::Success)
            << c.name << ": " << OutcomeName(result.outcome) << " at block " << result.block;
        const uint32_t baseOffset = c.setup.controller.baseOffset;
        const uint32_t region = c.setup.contentLength - baseOffset;
        // Only the region is compared. What follows it in the last block differs between the two
        // kinds of controller.
        EXPECT_EQ(rig.Flash(0, region), rig.Content(baseOffset, region)) << c.name;
        EXPECT_TRUE(rig.controller.HeadSaved()) << c.name;
        EXPECT_TRUE(rig.controller.UpdateEnded()) << c.name;
    }
}

// The head blocks are 0 and 1, but a region of up to 4096 bytes has no block 1; asking for it
// would compare flash the update never wrote. One byte more, at 4097, brings the second
// comparison.
TEST(UpdateProcedure, OnlyTheHeadBlocksInTheRegionAreCompared)
{
    const struct {
        uint32_t contentLength;
        size_t blockCrcs;
    } cases[] = {{100, 1}, {4096, 1}, {4097, 2}, {8192, 2}};
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = c.contentLength, .oldFirmware = true});
        ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success) << c.contentLength;
        EXPECT_EQ(rig.Count(CMD_BLOCK_CRC), c.blockCrcs) << c.contentLength;
        const std::vector<uint8_t> commands = rig.port.Commands();
        // The run ends in save head, the comparisons and the end request, so save head sits that
        // many places before the last: for one comparison, third from the end.
        EXPECT_EQ(commands[commands.size() - 2 - c.blockCrcs], CMD_SAVE_HEAD) << c.contentLength;
        // For 100 bytes one unit is erased, 0 to 0xFFF, and the bytes looked at are at 0x2000.
        EXPECT_EQ(rig.Flash(static_cast<uint32_t>(0x1000 * c.blockCrcs + 0x1000), 4), Bytes(4, OLD_FIRMWARE_BYTE))
            << c.contentLength << ": what lies behind the region's erase units is left alone";
    }
}

// Accepting two forms of a partial last block must not let a really wrong one through. The fault
// numbers follow the order of comparison: 70000 bytes are blocks 0 to 17, and as 2 to 17 come
// first, request 16 is block 17. In 65537 bytes request 15 is block 16, and in 5000 bytes, which
// have head blocks alone, request 2 is block 1.
TEST(UpdateProcedure, AWrongBlockStillFailsWhereverItIs)
{
    const struct {
        const char* name;
        rig_setup setup;
        uint32_t block;
    } cases[] = {
        {"100 bytes, block 0", {.contentLength = 100, .faults = {Fault(CMD_BLOCK_CRC, 1, EFaultKind::WrongCrc)}}, 0},
        {"100 bytes kept, block 0",
         {.contentLength = 100,
          .controller = {.keepBytesPastRegion = true},
          .faults = {Fault(CMD_BLOCK_CRC, 1, EFaultKind::WrongCrc)}},
         0},
        {"5000 bytes, the partial block 1",
         {.contentLength = 5000, .faults = {Fault(CMD_BLOCK_CRC, 2, EFaultKind::WrongCrc)}}, 1},
        {"70000 bytes, the partial block 17",
         {.contentLength = 70000,
          .controller = {.keepBytesPastRegion = true},
          .faults = {Fault(CMD_BLOCK_CRC, 16, EFaultKind::WrongCrc)}},
         17},
        {"65537 bytes, block 16 of one byte", {.contentLength = 65537, .faults = {Fault(CMD_BLOCK_CRC, 15, EFaultKind::WrongCrc)}},
         16},
    };
    for (const auto& c : cases) {
        CUpdateRig rig(c.setup);
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, EUpdateOutcome::VerifyMismatch) << c.name << ": " << OutcomeName(result.outcome);
        EXPECT_EQ(result.block, c.block) << c.name;
        EXPECT_FALSE(rig.controller.UpdateEnded()) << c.name;
    }
}

TEST(UpdateProcedure, EraseUnitsThatLeaveTheLastBlockHalfErasedAreRefusedBeforeErasing)
{
    // 2 KiB units for 5000 bytes erase 0..6143; block 1 reaches to 8191, whose last 2 KiB
    // keep whatever the controller held: that block could never be verified.
    const struct {
        // What counts is whether the erased units reach the end of the last 4096-byte block. Two
        // units of 0xC00 for 0x1001 bytes end at 0x1800, short of 0x2000, and are refused. Four
        // units of 0x800 for 7000 bytes end exactly at 0x2000, and one unit of 0x3000 reaches past
        // it; both will do.
        uint32_t eraseUnitSize;
        uint32_t contentLength;
        EUpdateOutcome outcome;
    } cases[] = {
        {0x800, 5000, EUpdateOutcome::LastBlockNotErasable},
        {0x800, 100, EUpdateOutcome::LastBlockNotErasable},
        {0xC00, 0x1001, EUpdateOutcome::LastBlockNotErasable},
        {0x800, 7000, EUpdateOutcome::Success},
        {0x800, 0x3000, EUpdateOutcome::Success},
        {0x3000, 5000, EUpdateOutcome::Success},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = c.contentLength, .controller = {.eraseUnitSize = c.eraseUnitSize}});
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, c.outcome) << c.eraseUnitSize << "/" << c.contentLength << ": " << OutcomeName(result.outcome);
        if (c.outcome == EUpdateOutcome::LastBlockNotErasable) {
            EXPECT_EQ(rig.port.Commands(), std::vector<uint8_t>{CMD_FLASH_INFO}) << c.contentLength << ": nothing erased";
            // A line of its own, not the bare flash-layout line a bad layout stops at.
            EXPECT_EQ(rig.LastLogLine(), u"擦除单元不能擦除整个最后一块:eraseUnitSize:" + HexText(c.eraseUnitSize) +
                                             u"---fileContent:" + HexText(c.contentLength) + u"\r\n");
            // The region is filled in even though it was refused, so the caller can name the
            // figures that did not fit.
            EXPECT_EQ(result.region.eraseUnitSize, c.eraseUnitSize);
            EXPECT_EQ(result.region.totalBytes, c.contentLength);
        }
    }
}

// Block numbers are 16 bits on the wire, so a region past 65536 blocks could never be verified;
// a header may promise up to 4 GiB of content, and such a region is refused before a byte of the
// image is read (or memory taken for it).
TEST(UpdateProcedure, ARegionPastSixteenBitBlockNumbersIsRefusedBeforeTheImageIsRead)
{
    const struct {
        // The largest permitted region gets past the layout check and fails later, when the file
        // turns out too short. One byte more is refused by the check itself, which places the
        // limit exactly.
        uint32_t promised; // the header's content length; the file holds 8 KiB
        EUpdateOutcome outcome;
    } cases[] = {
        {0xFFFFFFFF, EUpdateOutcome::BadFlashLayout},
        {static_cast<uint32_t>(MAX_REGION_BYTES) + 1, EUpdateOutcome::BadFlashLayout},
        {static_cast<uint32_t>(MAX_REGION_BYTES), EUpdateOutcome::ImageReadFailed},
    };
    for (const auto& c : cases) {
        CUpdateRig rig({.contentLength = 8192});
        const auto header = MakeFirmwareHeader(216, 0, c.promised, SUPPORTED_GAMEPAD_TYPE);
        // Only the header is replaced. Run parses it from these bytes, so the procedure sees the
        // large promise while the content stays at 8 KiB.
        std::copy(header.begin(), header.end(), rig.imageBytes.begin());
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, c.outcome) << c.promised << ": " << OutcomeName(result.outcome);
        EXPECT_EQ(rig.port.Commands(), std::vector<uint8_t>{CMD_FLASH_INFO}) << c.promised << ": nothing erased";
        if (c.outcome == EUpdateOutcome::BadFlashLayout) {
            EXPECT_EQ(rig.image.Reads(), 0u) << c.promised << ": the image was read";
            EXPECT_EQ(rig.LastLogLine(), u"区域超过16位块号可校验的范围:fileContent:" + HexText(c.promised) + u"\r\n");
        }
    }
}

TEST(UpdateProcedure, AnswersThatComeTwiceOrWithAReportNumberAreNotTakenForLaterOnes)
{
    // Replies carry no sequence number: an extra copy left waiting would be read as the answer
    // to the next request and shift every later exchange by one.
    const struct {
        const char* name;
        rig_setup setup;
        // Identification uses the same session as the update, so a copy of its answer left waiting
        // would meet the first request of the update.
        bool identifyFirst;
        EUpdateOutcome outcome;
        // Looked at when the run is expected to fail.
        uint32_t block;
    } cases[] = {
        {"write acknowledgement doubled", {.faults = {Fault(CMD_WRITE_DATA, 7, EFaultKind::Doubled)}}, false,
         EUpdateOutcome::Success, 0},
        {"every write acknowledgement doubled", {.faults = {Fault(CMD_WRITE_DATA, 0, EFaultKind::Doubled)}}, false,
         EUpdateOutcome::Success, 0},
        {"identification answer doubled", {.faults = {Fault(CMD_IDENTIFY, 10, EFaultKind::Doubled)}}, true,
         EUpdateOutcome::Success, 0},
        {"flash information doubled", {.faults = {Fault(CMD_FLASH_INFO, 1, EFaultKind::Doubled)}}, false,
         EUpdateOutcome::Success, 0},
        {"block CRC answer doubled", {.faults = {Fault(CMD_BLOCK_CRC, 1, EFaultKind::Doubled)}}, false,
         EUpdateOutcome::Success, 0},
        {"erase acknowledgement doubled", {.faults = {Fault(CMD_ERASE_UNIT, 2, EFaultKind::Doubled)}}, false,
         EUpdateOutcome::Success, 0},
        // Blocks 2 onwards are all 0xFF: the doubled answer for block 2 would pass for block 3's.
        {"identical blocks: a doubled answer does not confirm the next, wrong block",
         {.contentLength = 0x6000,
          .faults = {Fault(CMD_BLOCK_CRC, 1, EFaultKind::Doubled), Fault(CMD_BLOCK_CRC, 2, EFaultKind::WrongCrc)},
          .padding = 0x4000},
         false, EUpdateOutcome::VerifyMismatch, 3},
        {"a numbered report before the block CRC answer",
         {.faults = {Fault(CMD_BLOCK_CRC, 0, EFaultKind::NumberedFirst)}}, false, EUpdateOutcome::Success, 0},
        {"a numbered report before the flash information",
         {.faults = {Fault(CMD_FLASH_INFO, 1, EFaultKind::NumberedFirst)}}, false, EUpdateOutcome::Success, 0},
    };
    for (const auto& c : cases) {
        CUpdateRig rig(c.setup);
        if (c.identifyFirst) {
            const identify_result identity = RunIdentification(rig.session, [](uint16_t) {});
            EXPECT_TRUE(identity.accepted) << c.name;
        }
        const update_result result = rig.Run();
        EXPECT_EQ(result.outcome, c.outcome) << c.name << ": " << OutcomeName(result.outcome);
        if (c.outcome == EUpdateOutcome::Success) {
            // Success alone would not show that the exchanges stayed in step, so the flash is
            // compared with the image as well.
            EXPECT_EQ(rig.Flash(0, c.setup.contentLength), rig.Content(0, c.setup.contentLength)) << c.name;
        } else {
            EXPECT_EQ(result.block, c.block) << c.name;
        }
    }
}

// Complements the exact log of whole blocks with a region that ends inside block 1. The comparison
// of that partial block must not add a line, and the 100 trailing bytes must not show up in a
// chunk: the record's 28 bytes are more than the last chunk has room for. 5000 is logged as 1388.
TEST(UpdateProcedure, PartialBlockLogIsByteExact)
{
    CUpdateRig rig({.contentLength = 5000, .trailing = Bytes(100, 0x96)});
    ASSERT_EQ(rig.Run().outcome, EUpdateOutcome::Success);

    std::u16string expected = u"开始升级\r\nfileContent:1388---ret:1\r\n开始写入\r\n";
    for (uint32_t sent = 0; sent < 5000; sent += 46) {
        // The last chunk carries 46 bytes: 32 of the region, 14 of the record behind it.
        expected += ChunkTrace(rig.imageBytes.data() + FIRMWARE_HEADER_LENGTH + sent, sent, 46, 5000);
    }
    expected += u"写入成功\r\n";
    EXPECT_EQ(rig.log.Text(), expected);
}

} // namespace

} // namespace tavisk
