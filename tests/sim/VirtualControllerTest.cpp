// The virtual controller's answers to each request, and each way it can be told to misbehave.
#include "ControllerRequests.h"
#include "fixtures/Bytes.h"
#include "protocol/FlashInfo.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace tavisk {

namespace {

// Sends request reports straight to the virtual controller, with no connection or clock between,
// and checks the reports it hands back and the state it keeps. A valid request is carried out on
// the modelled flash and answered by one report with status 0 and the command's echo; a bad one
// gets another status and leaves the flash alone. Faults added beforehand change chosen requests,
// picked by command and occurrence. Flash content, region length, counters and flags last from
// request to request, so the order of calls matters within a test and most tables build a new
// controller for each row.
constexpr uint32_t CAPACITY = 64 * 1024;

// The type differs from the default 0x2015, so an identify answer of 0x2016 shows that the
// configured value is used.
controller_config SmallConfig()
{
    controller_config config;
    config.type = 0x2016;
    config.baseOffset = 0x2000;
    config.eraseUnitSize = 0x800;
    config.flashCapacity = CAPACITY;
    return config;
}

// Returns everything the controller sends at once. An empty result means that it gave no answer;
// late copies are fetched separately.
std::vector<input_report> Send(CVirtualController& controller, const output_report& request)
{
    return controller.HandleOutputReport(request);
}

TEST(VirtualController, AnswersEveryCommandInOneAcknowledgement)
{
    CVirtualController controller(SmallConfig());
    ASSERT_EQ(Send(controller, EraseRequest(0, 4096)).size(), 1u);
    // These nine digits are the usual check input for CRC-16/MODBUS, whose result 0x4B37 appears
    // low byte first as 37 4B in the table. The erase must come first so that the digits are
    // stored unchanged.
    ASSERT_EQ(Send(controller, WriteRequest(0, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 100)).size(), 1u);

    const struct {
        const char* name;
        output_report request;
        uint16_t echo;
        // Only this many payload bytes are compared; an empty list checks the header alone.
        std::vector<uint8_t> payloadStart;
    } cases[] = {
        {"identify gives the type", RequestReport(CMD_IDENTIFY), CMD_IDENTIFY, {0x16, 0x20}},
        {"flash info: base offset, two filled words, erase unit", RequestReport(CMD_FLASH_INFO), CMD_FLASH_INFO,
         {0x00, 0x20, 0x00, 0x00, 0x03, 0x02, 0x01, 0x00, 0xA5, 0xA5, 0xA5, 0xA5, 0x00, 0x08, 0x00, 0x00}},
        {"block CRC of the written bytes and erased rest", BlockCrcRequest(0, 9), CMD_BLOCK_CRC, {0x37, 0x4B}},
        {"save head", RequestReport(CMD_SAVE_HEAD), CMD_SAVE_HEAD, {}},
        {"end update", RequestReport(CMD_END_UPDATE), CMD_END_UPDATE, {}},
        {"erase", EraseRequest(0x800, 0x800), CMD_ERASE_UNIT, {}},
    };
    for (const auto& c : cases) {
        const std::vector<input_report> replies = Send(controller, c.request);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0][0], 0) << c.name << ": report ID";
        const reply_frame frame = FrameOf(replies[0]);
        EXPECT_EQ(frame.prefix(), 0) << c.name;
        EXPECT_EQ(frame.marker(), FRAME_MARKER) << c.name;
        EXPECT_EQ(frame.status(), 0) << c.name;
        EXPECT_EQ(frame.cmd(), c.echo) << c.name;
        const std::vector<uint8_t> payload(frame.payload(), frame.payload() + c.payloadStart.size());
        EXPECT_EQ(payload, c.payloadStart) << c.name;
    }
    // Runs the same answer through the parser that the session's side uses, so layout and parser
    // are shown to agree: 00 20 00 00 becomes 0x2000 and 00 08 00 00 becomes 0x800.
    const flash_info info = ParseFlashInfo(FrameOf(Send(controller, RequestReport(CMD_FLASH_INFO))[0]).payload());
    EXPECT_EQ(info.baseOffset, 0x2000u);
    EXPECT_EQ(info.eraseUnitSize, 0x800u);
    // Both flags were set by the save head and end update rows of the table above.
    EXPECT_TRUE(controller.HeadSaved());
    EXPECT_TRUE(controller.UpdateEnded());
}

// 65 bytes: the given ones, zeros behind them.
std::vector<uint8_t> HexReport(const std::string& bytes)
{
    std::vector<uint8_t> report = HexBytes(bytes);
    // Filling up to the full report length lets a row list only its leading bytes. It also makes
    // the comparison cover the whole report, so a stray byte behind the payload fails the test.
    report.resize(REPORT_LENGTH, 0);
    return report;
}

// Requests and answers as bytes on the wire, report ID first: the answer's payload begins at
// report byte 19 (reply byte 18), behind twelve zero bytes.
TEST(VirtualController, AnswersEachRequestWithTheseBytes)
{
    // One controller serves all rows, and their order counts: the erase prepares the flash for the
    // write, and the block CRC row reads what the write stored.
    CVirtualController controller(SmallConfig());
    // The spaces at both ends keep the hex pairs apart when header and payload are joined to it.
    const std::string twelveZeros = " 00 00 00 00 00 00 00 00 00 00 00 00 ";
    const struct {
        const char* name;
        const char* request;
        std::string reply;
    } cases[] = {
        {"identify", "00 05 08 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00", "00 00 05 00 00 08 00" + twelveZeros + "16 20"},
        {"flash info", "00 05 c1 00", "00 00 05 00 00 c1 00" + twelveZeros + "00 20 00 00 03 02 01 00 a5 a5 a5 a5 00 08 00 00"},
        {"erase", "00 05 04 00 00 00 00 ff ff 00 08 00 00 00 00 00 00", "00 00 05 00 00 04 00"},
        {"write abc", "00 05 03 00 00 00 03 00 49 57 2e 00 00 00 00 00 00 00 61 62 63", "00 00 05 00 00 03 00"},
        {"block CRC of the three bytes", "00 05 c3 00 00 00 0c 00 00 00 0c 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00",
         "00 00 05 00 00 c3 00" + twelveZeros + "49 57"},
        {"save head", "00 05 c2 00", "00 00 05 00 00 c2 00"},
        {"end", "00 05 07 00", "00 00 05 00 00 07 00"},
        {"unknown command: status 1", "00 05 55 00", "00 00 05 01 00 55 00"},
    };
    for (const auto& c : cases) {
        const std::vector<input_report> replies = controller.HandleOutputReport(HexReport(c.request));
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(replies[0].begin(), replies[0].end()), HexReport(c.reply)) << c.name;
    }
    EXPECT_TRUE(controller.HeadSaved());
    EXPECT_TRUE(controller.UpdateEnded());
}

TEST(VirtualController, CarriesOutEraseAndWriteOnItsFlash)
{
    CVirtualController controller(SmallConfig());
    Send(controller, EraseRequest(0x800, 0x800));
    Send(controller, WriteRequest(0x800, {0x61, 0x62, 0x63}, 0x1000));
    std::vector<uint8_t> bytes;
    // Address 0x7FF lies before the erased unit and keeps its 0x00, the next three bytes are the
    // chunk, and 0x803 is erased but not written.
    ASSERT_TRUE(controller.Flash().Read(0x7FF, 5, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x61, 0x62, 0x63, 0xFF}));
    // The region length comes from the write request, not from the 0x800 bytes that were erased.
    EXPECT_EQ(controller.RegionLength(), 0x1000u);
    EXPECT_EQ(controller.Flash().WritesOnUnerased(), 0u);
}

TEST(VirtualController, ProgramsTheBytesPastTheRegionOnlyWhenToldToKeepThem)
{
    const struct {
        const char* name;
        bool keep;
        std::vector<uint8_t> stored;
    } cases[] = {
        {"only the region: the byte past it stays erased", false, {0x61, 0x62, 0xFF}},
        {"the whole chunk", true, {0x61, 0x62, 0x63}},
    };
    for (const auto& c : cases) {
        controller_config config = SmallConfig();
        config.keepBytesPastRegion = c.keep;
        CVirtualController controller(config);
        Send(controller, EraseRequest(0, 0x800));
        // The chunk covers 0x7FE to 0x800 and so touches a second unit. With both units erased, a
        // last byte of 0xFF can only mean that it was not programmed.
        Send(controller, EraseRequest(0x800, 0x800));
        // The region ends at 0x800, so two bytes lie inside it and one outside. The request is
        // accepted either way; the setting decides only what is stored.
        const std::vector<input_report> replies = Send(controller, WriteRequest(0x7FE, {0x61, 0x62, 0x63}, 0x800));
        EXPECT_EQ(FrameOf(replies[0]).status(), CONTROLLER_STATUS_OK) << c.name;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(controller.Flash().Read(0x7FE, 3, bytes));
        EXPECT_EQ(bytes, c.stored) << c.name;
        EXPECT_EQ(controller.Flash().WritesOnUnerased(), 0u) << c.name;
    }
    // Here the second unit is left unerased. The 0x00 at 0x800 shows that the byte past the region
    // is skipped and not written as 0xFF.
    CVirtualController controller(SmallConfig());
    Send(controller, EraseRequest(0, 0x800));
    Send(controller, WriteRequest(0x7FE, {0x61, 0x62, 0x63}, 0x800));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(controller.Flash().Read(0x7FE, 3, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x61, 0x62, 0x00})) << "the byte past the region stays as it was";
}

TEST(VirtualController, RefusesBadRequestsWithoutTouchingTheFlash)
{
    output_report badCrc = WriteRequest(0, {1, 2, 3}, 3);
    // The offsets count from the start of the frame, so 1 is added for the report ID. Flipping one
    // bit leaves the data intact and makes only the CRC wrong.
    badCrc[1 + CMD_DATA_CRC_OFFSET] ^= 0x01;
    output_report tooLong = WriteRequest(0, {1, 2, 3}, 3);
    WriteLe16(&tooLong[1 + CMD_DATA_LEN_OFFSET], 47);
    output_report badMarker = EraseRequest(0, 4096);
    badMarker[1 + CMD_MARKER_OFFSET] = 4;

    const struct {
        const char* name;
        output_report request;
        uint16_t status;
        // A refused request still names its command in the reply, so the sender can tell which
        // request was turned down.
        uint16_t echo;
    } cases[] = {
        {"data CRC does not match the data", badCrc, CONTROLLER_STATUS_BAD_REQUEST, CMD_WRITE_DATA},
        {"data_len above 46", tooLong, CONTROLLER_STATUS_BAD_REQUEST, CMD_WRITE_DATA},
        {"write past the flash", WriteRequest(CAPACITY - 2, {1, 2, 3}, CAPACITY + 1), CONTROLLER_STATUS_BAD_REQUEST,
         CMD_WRITE_DATA},
        {"erase past the flash", EraseRequest(CAPACITY - 0x800, 0x1000), CONTROLLER_STATUS_BAD_REQUEST,
         CMD_ERASE_UNIT},
        {"block CRC past the flash", BlockCrcRequest(CAPACITY - 0x800), CONTROLLER_STATUS_BAD_REQUEST,
         CMD_BLOCK_CRC},
        {"block CRC of no bytes", BlockCrcRequest(0, 0), CONTROLLER_STATUS_BAD_REQUEST, CMD_BLOCK_CRC},
        {"frame marker is not 5", badMarker, CONTROLLER_STATUS_BAD_REQUEST, CMD_ERASE_UNIT},
        {"unknown command", RequestReport(0x55), CONTROLLER_STATUS_UNKNOWN_COMMAND, 0x55},
    };
    // The range rows only just cross the end: the write starts 2 bytes before it with 3 bytes, so
    // it ends at 65537 of 65536. The erase starts 0x800 before the end and asks for 0x1000.
    for (const auto& c : cases) {
        // A new controller gives each row a flash of zeros and a region length of 0, so a change
        // made by a refused request would be seen.
        CVirtualController controller(SmallConfig());
        const std::vector<input_report> replies = Send(controller, c.request);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        const reply_frame frame = FrameOf(replies[0]);
        EXPECT_EQ(frame.marker(), FRAME_MARKER) << c.name;
        EXPECT_EQ(frame.status(), c.status) << c.name;
        EXPECT_EQ(frame.cmd(), c.echo) << c.name;
        std::vector<uint8_t> start;
        ASSERT_TRUE(controller.Flash().Read(0, 3, start));
        // An erase that was carried out in spite of the refusal would have left 0xFF here.
        EXPECT_EQ(start, std::vector<uint8_t>(3, 0)) << c.name << ": flash untouched";
        EXPECT_EQ(controller.RegionLength(), 0u) << c.name;
    }
}

TEST(VirtualController, IgnoresReportsThatAreNotItsOwn)
{
    CVirtualController controller(SmallConfig());
    output_report numbered = RequestReport(CMD_IDENTIFY);
    // A report with another ID gets silence, not a refusal with a status.
    numbered[0] = 1;
    EXPECT_TRUE(Send(controller, numbered).empty());
    // A full report has 65 bytes with its ID. This one is a byte short and is ignored in the same
    // way.
    const std::vector<uint8_t> shortReport(64, 0);
    EXPECT_TRUE(controller.HandleOutputReport(shortReport).empty());
}

TEST(VirtualController, RecordsEveryReportAndCountsEachCommand)
{
    CVirtualController controller(SmallConfig());
    // Occurrence 0 applies the fault to every identify request, so both of those below go
    // unanswered.
    controller.AddFault({CMD_IDENTIFY, 0, EFaultKind::NoReply});
    const output_report identify = RequestReport(CMD_IDENTIFY);
    Send(controller, identify);
    Send(controller, identify);
    Send(controller, RequestReport(CMD_FLASH_INFO));
    EXPECT_EQ(controller.CommandCount(CMD_IDENTIFY), 2u) << "faulted requests count too";
    EXPECT_EQ(controller.CommandCount(CMD_FLASH_INFO), 1u);
    EXPECT_EQ(controller.CommandCount(CMD_WRITE_DATA), 0u);
    EXPECT_EQ(controller.TotalRequests(), 3u);
    ASSERT_EQ(controller.ReceivedReports().size(), 3u);
    EXPECT_EQ(controller.ReceivedReports()[0], identify);

    controller_config quiet = SmallConfig();
    // Turning recording off drops only the stored reports; the counters still run.
    quiet.recordReports = false;
    CVirtualController server(quiet);
    Send(server, identify);
    EXPECT_TRUE(server.ReceivedReports().empty());
    EXPECT_EQ(server.CommandCount(CMD_IDENTIFY), 1u);
}

// The two reply fields that tell the faults apart. Prefix and marker are the same in every reply
// and are checked in the loop.
struct expected_reply {
    uint16_t status;
    uint16_t echo;
};

TEST(VirtualControllerFaults, EachKindChangesOnlyTheChosenRequest)
{
    const struct {
        const char* name;
        fault_rule rule;
        output_report request;
        std::vector<expected_reply> replies; // to the faulted request
        bool carriedOut;                     // the erase or write reached the flash
        bool closes;
        // Asked after a new session has begun. Only silence lasts beyond that; a requested close
        // is forgotten.
        bool laterRequestsAnswered;
    } cases[] = {
        {"no reply: carried out, answer lost", {CMD_ERASE_UNIT, 1, EFaultKind::NoReply}, EraseRequest(0, 4096), {},
         true, false, true},
        {"status: refused with the given status", {CMD_ERASE_UNIT, 1, EFaultKind::Status, 7}, EraseRequest(0, 4096),
         {{7, CMD_ERASE_UNIT}}, false, false, true},
        {"stale acknowledgement first", {CMD_ERASE_UNIT, 1, EFaultKind::StaleAckFirst}, EraseRequest(0, 4096),
         {{0, CMD_FLASH_INFO}, {0, CMD_ERASE_UNIT}}, true, false, true},
        {"stale acknowledgement of a chosen command",
         {CMD_WRITE_DATA, 1, EFaultKind::StaleAckFirst, 1, CMD_END_UPDATE}, WriteRequest(0, {0x11}, 1),
         {{0, CMD_END_UPDATE}, {0, CMD_WRITE_DATA}}, true, false, true},
        {"wrong CRC leaves other commands alone", {CMD_ERASE_UNIT, 1, EFaultKind::WrongCrc}, EraseRequest(0, 4096),
         {{0, CMD_ERASE_UNIT}}, true, false, true},
        {"close connection instead of answering", {CMD_WRITE_DATA, 1, EFaultKind::CloseConnection},
         WriteRequest(0, {0x11}, 1), {}, false, true, true},
        {"silence from this request on", {CMD_WRITE_DATA, 1, EFaultKind::Silence}, WriteRequest(0, {0x11}, 1), {},
         false, false, false},
        {"doubled answer", {CMD_WRITE_DATA, 1, EFaultKind::Doubled}, WriteRequest(0, {0x11}, 1),
         {{0, CMD_WRITE_DATA}, {0, CMD_WRITE_DATA}}, true, false, true},
        {"numbered report first (its report ID is checked below)", {CMD_ERASE_UNIT, 1, EFaultKind::NumberedFirst},
         EraseRequest(0, 4096), {{0, CMD_ERASE_UNIT}, {0, CMD_ERASE_UNIT}}, true, false, true},
    };
    for (const auto& c : cases) {
        // Fault counts and flash must not carry over from one row to the next, as each rule is
        // meant for the first request of its command.
        CVirtualController controller(SmallConfig());
        ASSERT_TRUE(controller.AddFault(c.rule)) << c.name;
        const std::vector<input_report> replies = Send(controller, c.request);
        ASSERT_EQ(replies.size(), c.replies.size()) << c.name;
        for (size_t i = 0; i < replies.size(); ++i) {
            // In the numbered case the first of the two reports carries ID 1 and is otherwise a
            // normal acknowledgement; the second is the real answer.
            const bool numbered = c.rule.kind == EFaultKind::NumberedFirst && i == 0;
            EXPECT_EQ(replies[i][0], numbered ? 1 : 0) << c.name << " reply " << i;
            const reply_frame frame = FrameOf(replies[i]);
            EXPECT_EQ(frame.prefix(), 0) << c.name << " reply " << i;
            EXPECT_EQ(frame.marker(), FRAME_MARKER) << c.name << " reply " << i;
            EXPECT_EQ(frame.status(), c.replies[i].status) << c.name << " reply " << i;
            EXPECT_EQ(frame.cmd(), c.replies[i].echo) << c.name << " reply " << i;
        }
        std::vector<uint8_t> first;
        ASSERT_TRUE(controller.Flash().Read(0, 1, first));
        // A new flash reads 0x00, so 0xFF at address 0 proves the erase. The written byte could
        // not be told that way on unerased flash, so a write is recognised by its region length.
        const bool erased = first[0] == 0xFF;
        const bool written = controller.RegionLength() != 0;
        EXPECT_EQ(erased || written, c.carriedOut) << c.name;
        EXPECT_EQ(controller.CloseRequested(), c.closes) << c.name;
        // Starts a new session, as happens when a host connects again, before asking whether the
        // controller still answers.
        controller.BeginSession();
        EXPECT_FALSE(controller.CloseRequested()) << c.name << ": a new session forgets the close";
        EXPECT_EQ(Send(controller, RequestReport(CMD_IDENTIFY)).size(), c.laterRequestsAnswered ? 1u : 0u)
            << c.name;
    }
}

TEST(VirtualControllerFaults, WrongCrcIsOffByOne)
{
    CVirtualController controller(SmallConfig());
    ASSERT_TRUE(controller.AddFault({CMD_BLOCK_CRC, 2, EFaultKind::WrongCrc}));
    // Three equal requests are sent and the second is faulted, so the right answers on both sides
    // show that the fault hits once.
    const uint16_t right = ReadLe16(FrameOf(Send(controller, BlockCrcRequest(0))[0]).payload());
    const uint16_t wrong = ReadLe16(FrameOf(Send(controller, BlockCrcRequest(0))[0]).payload());
    const uint16_t again = ReadLe16(FrameOf(Send(controller, BlockCrcRequest(0))[0]).payload());
    const std::vector<uint8_t> oldFirmware(4096, 0);
    // Without a length the request covers 4096 bytes, and an untouched flash is all zeros.
    EXPECT_EQ(right, crc16_modbus(oldFirmware.data(), 4096));
    // The fixed value does not depend on the CRC function, so an error shared by test and
    // controller would still show. The faulted answer is then 0xDFFF.
    EXPECT_EQ(right, 0xDFFE) << "4096 zero bytes";
    EXPECT_EQ(wrong, static_cast<uint16_t>(right + 1));
    EXPECT_EQ(again, right);
}

TEST(VirtualControllerFaults, OccurrenceCountsRequestsOfTheOneCommand)
{
    const struct {
        // Counting starts at 1, and 0 means every request. An occurrence of 9 is never reached by
        // five requests, so all of them are answered.
        uint32_t occurrence;
        std::vector<bool> answered; // for five identify requests
    } cases[] = {
        {0, {false, false, false, false, false}},
        {1, {false, true, true, true, true}},
        {3, {true, true, false, true, true}},
        {9, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        CVirtualController controller(SmallConfig());
        controller.AddFault({CMD_IDENTIFY, c.occurrence, EFaultKind::NoReply});
        std::vector<bool> answered;
        for (int i = 0; i < 5; ++i) {
            // If all commands shared one count, occurrence 1 would fall on this request and the
            // first identify would be answered.
            Send(controller, RequestReport(CMD_FLASH_INFO)); // other commands do not advance the count
            answered.push_back(!Send(controller, RequestReport(CMD_IDENTIFY)).empty());
        }
        EXPECT_EQ(answered, c.answered) << "occurrence " << c.occurrence;
    }
}

TEST(VirtualControllerFaults, ALateCopyIsSentWithTheNextRequestOfAnyCommandOnly)
{
    CVirtualController controller(SmallConfig());
    fault_rule rule{CMD_WRITE_DATA, 1, EFaultKind::LateCopy};
    rule.delayMs = 8;
    ASSERT_TRUE(controller.AddFault(rule));
    ASSERT_EQ(Send(controller, EraseRequest(0, 4096)).size(), 1u);
    // The erase is another command, so it neither uses up the rule nor leaves a copy behind.
    EXPECT_TRUE(controller.TakeLateReports().empty());
    const std::vector<input_report> answer = Send(controller, WriteRequest(0, {0x11}, 1));
    ASSERT_EQ(answer.size(), 1u) << "the answer itself goes out at once";
    EXPECT_TRUE(controller.TakeLateReports().empty()) << "not before the next request";
    // The request that sends the copy on its way need not be of the faulted command. Its own
    // answer is returned as usual, and the copy has to be fetched separately.
    ASSERT_EQ(Send(controller, RequestReport(CMD_FLASH_INFO)).size(), 1u);
    const std::vector<late_report> late = controller.TakeLateReports();
    ASSERT_EQ(late.size(), 1u);
    // The copy equals the answer byte for byte, so only its lateness tells the two apart.
    EXPECT_EQ(late[0].report, answer[0]);
    EXPECT_EQ(late[0].delayMs, 8u);
    EXPECT_TRUE(controller.TakeLateReports().empty()) << "handed over once";

    // A copy still waiting for its next request is gone with the session.
    ASSERT_EQ(Send(controller, WriteRequest(0, {0x11}, 1)).size(), 1u);
    rule.occurrence = 0;
    ASSERT_TRUE(controller.AddFault(rule));
    Send(controller, WriteRequest(1, {0x22}, 2));
    // The write before left a copy waiting. A new session drops it, so the flash info request that
    // follows has nothing to send on.
    controller.BeginSession();
    Send(controller, RequestReport(CMD_FLASH_INFO));
    EXPECT_TRUE(controller.TakeLateReports().empty());
}

TEST(VirtualControllerFaults, AStatusFaultMustNotAccept)
{
    CVirtualController controller(SmallConfig());
    // Status 0 is how the controller accepts a request, so a refusal with that status would
    // contradict itself. The rule is turned down by the return value, which a caller has to check.
    EXPECT_FALSE(controller.AddFault({CMD_WRITE_DATA, 1, EFaultKind::Status, 0}));
    EXPECT_EQ(Send(controller, WriteRequest(0, {0x11}, 1)).size(), 1u);
}

} // namespace

} // namespace tavisk
