// The one-shot transaction and the flash commands built on it, in virtual time.
#include "fixtures/Bytes.h"
#include "fixtures/ScriptedPort.h"
#include "protocol/ControllerSession.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavisk {

namespace {

// The port is built from the clock, and the session from port, clock and log. Members are
// constructed in declaration order, so the session has to stay last. Both suite names below are
// aliases of this fixture, and each test gets a fresh set.
struct CommandFixture : ::testing::Test {
    CVirtualClock clock;
    CScriptedPort port{clock};
    CMemoryLog log;
    CControllerSession session{port, clock, log};
};

using SendCommand = CommandFixture;

TEST_F(SendCommand, CopiesAtMostTheRequestedPayloadBytes)
{
    // A reply carries 46 payload bytes, so asking for 60 still copies 46 and leaves out[46] to
    // out[63] at the filler. Asking for 2 leaves everything from out[2] on alone.
    const struct {
        uint32_t outLen;
        size_t expectedCopied;
    } cases[] = {{0, 0}, {2, 2}, {46, 46}, {60, 46}};
    for (const auto& c : cases) {
        std::vector<uint8_t> payload(REPLY_PAYLOAD_LENGTH);
        // The values run from 0x80 to 0xAD over 46 bytes and never reach the filler 0xEE, so a
        // copied byte cannot be mistaken for an untouched one.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(0x80 + i);
        port.Answer(AckOf(CMD_FLASH_INFO, payload));
        std::vector<uint8_t> out(64, 0xEE);
        ASSERT_TRUE(session.SendCommand({.frame = {.code = CMD_FLASH_INFO}, .reply = {out.data(), c.outLen}}));
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t expected = i < c.expectedCopied ? payload[i] : 0xEE;
            ASSERT_EQ(out[i], expected) << "outLen " << c.outLen << " byte " << i;
        }
    }
}

TEST_F(SendCommand, SleepsTheWaitThenReadsOnceWithoutRetry)
{
    // Status 1 makes this a refusal. It is the one reply the command may read, so the command
    // fails although the next reply in the queue would satisfy it.
    port.Answer(MakeReply(0, 5, 1, CMD_SAVE_HEAD));
    port.Answer(AckOf(CMD_SAVE_HEAD)); // would acknowledge, but there is no second read
    EXPECT_FALSE(session.SendCommand({.frame = {.code = CMD_SAVE_HEAD}, .waitMs = 16}));
    EXPECT_EQ(port.ReadCount(), 1u);
    // A reply that arrives costs no virtual time here, so the clock shows the 16 ms wait alone.
    EXPECT_EQ(clock.NowMs(), 16u);
    EXPECT_EQ(port.Written().size(), 1u);
}

TEST_F(SendCommand, ATimeOutIsNoAnswerEvenAfterAnEarlierAcknowledgement)
{
    // The first command leaves a valid acknowledgement in the session. The second has no scripted
    // reply, so its read times out, and success must not be taken from what the first one left
    // behind.
    port.Answer(AckOf(CMD_FLASH_INFO));
    ASSERT_TRUE(session.SendCommand({.frame = {.code = CMD_FLASH_INFO}}));
    std::vector<uint8_t> out(2, 0xEE);
    EXPECT_FALSE(session.SendCommand({.frame = {.code = CMD_FLASH_INFO}, .reply = out}));
    EXPECT_EQ(out, std::vector<uint8_t>(2, 0xEE)) << "out is not touched without an acknowledgement";
    // Neither command asks for a wait and the first is answered at once, so all 200 ms come from
    // the second command's read.
    EXPECT_EQ(clock.NowMs(), 200u) << "one read time-out";
}

TEST_F(SendCommand, AZeroWaitStillYields)
{
    // The save waits 0 ms, yet Sleep must still be called once: the call count goes to 1 while the
    // clock stays at 0.
    port.Answer(AckOf(CMD_SAVE_HEAD));
    EXPECT_TRUE(session.SaveHead());
    EXPECT_EQ(clock.SleepCalls(), 1u);
    EXPECT_EQ(clock.NowMs(), 0u);
}

using FlashCommands = CommandFixture;

TEST_F(FlashCommands, FlashInfoReadsWordsZeroAndThreeOnly)
{
    // The payload is four little-endian words. Word 0, 00 20 00 00, is 0x2000 and word 3, 00 10 00
    // 00, is 0x1000. The two between hold other values, so reading a wrong word would show.
    port.Answer(AckOf(CMD_FLASH_INFO, HexBytes("00 20 00 00 aa bb cc dd 11 22 33 44 00 10 00 00")));
    flash_info info;
    ASSERT_TRUE(session.ReadFlashInfo(info));
    EXPECT_EQ(info.baseOffset, 0x2000u);
    EXPECT_EQ(info.eraseUnitSize, 0x1000u);
    EXPECT_EQ(clock.NowMs(), 16u) << "the flash information wait";
}

TEST_F(FlashCommands, FlashInfoIsNotFilledWithoutAnAcknowledgement)
{
    // The refusal (status 3) carries a plausible first word, so the preset 7 and 9 survive only if
    // the status is checked before the structure is filled.
    port.Answer(MakeReply(0, 5, 3, CMD_FLASH_INFO, HexBytes("00 20 00 00")));
    flash_info info{7, 9};
    EXPECT_FALSE(session.ReadFlashInfo(info));
    EXPECT_EQ(info.baseOffset, 7u);
    EXPECT_EQ(info.eraseUnitSize, 9u);
}

TEST_F(FlashCommands, BlockCrcArrivesLittleEndian)
{
    // The low byte comes first: 0x34 + (0x12 << 8) = 0x1234.
    port.Answer(AckOf(CMD_BLOCK_CRC, {0x34, 0x12}));
    uint16_t crc = 0;
    ASSERT_TRUE(session.ReadBlockCrc(0x2000, crc, BLOCK_CRC_WAIT_MS));
    EXPECT_EQ(crc, 0x1234);
    EXPECT_EQ(clock.NowMs(), 20u) << "the block CRC wait";
}

// Lays a checksum out as the reply payload carries it, low byte first: 0x1234 becomes 34 12. The
// first cast keeps just the low eight bits.
std::vector<uint8_t> CrcBytes(uint16_t crc)
{
    return {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
}

TEST_F(FlashCommands, ABlockCrcTakesTheFirstAnswerAndAccountsForTheRest)
{
    const reply_frame mine = AckOf(CMD_BLOCK_CRC, CrcBytes(0x1234));
    const reply_frame other = AckOf(CMD_BLOCK_CRC, CrcBytes(0xFFFF));
    // The read result and the step check are separate. With {other, mine} the call succeeds with
    // 0xFFFF, and only InStepSince tells the caller that the value may belong to another request.
    // An identical repeat is no evidence of that, and neither is silence.
    const struct {
        const char* name;
        std::vector<reply_frame> arrivals; // what comes with the request
        bool read;
        uint16_t crc;
        bool inStep;
    } cases[] = {
        {"one answer", {mine}, true, 0x1234, true},
        {"the same answer twice", {mine, mine}, true, 0x1234, true},
        {"another answer ahead of it: taken, and the own answer behind it is evidence", {other, mine}, true, 0xFFFF,
         false},
        {"another answer right behind it", {mine, other}, true, 0x1234, false},
        {"an answer to a command never asked for, ahead of it", {AckOf(CMD_WRITE_DATA), mine}, true, 0x1234, false},
        {"no answer", {}, false, 0, true},
    };
    for (const auto& c : cases) {
        CVirtualClock time;
        CScriptedPort script(time);
        CControllerSession asker(script, time, log);
        script.WithRequest(c.arrivals);
        uint16_t crc = 0;
        // The mark is taken before the request, so InStepSince judges just what came in during
        // this one call.
        const size_t mark = asker.StepMark();
        EXPECT_EQ(asker.ReadBlockCrc(0x2000, crc, BLOCK_CRC_WAIT_MS), c.read) << c.name;
        EXPECT_EQ(asker.InStepSince(mark), c.inStep) << c.name;
        EXPECT_EQ(script.Written().size(), 1u) << c.name << ": asked once; asking again is the procedure's call";
        EXPECT_EQ(crc, c.crc) << c.name;
        // Without an answer the read time-out adds to the clock, so the exact wait is checked for
        // successful reads only. It also shows that looking for further answers costs no extra
        // time.
        if (c.read) {
            EXPECT_EQ(time.NowMs(), BLOCK_CRC_WAIT_MS) << c.name << ": no wait beyond the usual";
        }
    }
}

TEST_F(FlashCommands, ABlockCrcRequestThatDidNotGoOutReadsNothing)
{
    // A good answer is queued on purpose: had the session gone on to read after the failed write,
    // it would have succeeded with 0x1234. The zero read count and the unchanged crc show that it
    // stopped first.
    port.FailWrites(true);
    port.Answer(AckOf(CMD_BLOCK_CRC, CrcBytes(0x1234)));
    uint16_t crc = 0;
    EXPECT_FALSE(session.ReadBlockCrc(0x2000, crc, BLOCK_CRC_WAIT_MS));
    EXPECT_EQ(port.ReadCount(), 0u) << "an answer read now would be another request's";
    EXPECT_TRUE(session.LinkLost());
    EXPECT_EQ(crc, 0);
}

TEST_F(FlashCommands, FlashInformationIsAskedAgainWhileItsAnswersDiffer)
{
    // The two replies differ in their first byte alone, which makes the base offset 0 or 1; the
    // erase unit size is 0x1000 in both.
    const reply_frame first = AckOf(CMD_FLASH_INFO, HexBytes("00 00 00 00 00 00 00 00 00 00 00 00 00 10 00 00"));
    const reply_frame second = AckOf(CMD_FLASH_INFO, HexBytes("01 00 00 00 00 00 00 00 00 00 00 00 00 10 00 00"));
    // Each inner list arrives with one request. Equal answers within a list settle the question,
    // differing ones cause another request, and after ASK_AGAIN_LIMIT requests the read fails.
    const struct {
        const char* name;
        std::vector<std::vector<reply_frame>> arrivals;
        bool read;
        size_t requests;
    } cases[] = {
        {"one answer", {{first}}, true, 1},
        {"the same answer twice", {{first, first}}, true, 1},
        {"two different answers, then one", {{first, second}, {second}}, true, 2},
        {"never one answer alone", {{first, second}, {first, second}, {first, second}}, false, ASK_AGAIN_LIMIT},
    };
    for (const auto& c : cases) {
        CVirtualClock time;
        CScriptedPort script(time);
        CControllerSession asker(script, time, log);
        for (const auto& group : c.arrivals)
            script.WithRequest(group);
        flash_info info{7, 9};
        EXPECT_EQ(asker.ReadFlashInfo(info), c.read) << c.name;
        EXPECT_EQ(script.Written().size(), c.requests) << c.name;
        if (c.read) {
            // One request means the first reply was taken, with base 0. In the case with two
            // requests the lone second reply decides, with base 1, and nothing from the earlier
            // conflicting pair may remain.
            EXPECT_EQ(info.baseOffset, c.requests == 1 ? 0u : 1u) << c.name;
        }
    }
}

TEST_F(FlashCommands, TheHeadCommitReadsPastLateAnswersAndAccountsForThem)
{
    // The session took block 2's checksum before the head commit; what comes with the head's
    // request may repeat it (a copy) or differ from it (evidence).
    const reply_frame lateCrc = AckOf(CMD_BLOCK_CRC, CrcBytes(0x1234));
    const reply_frame otherCrc = AckOf(CMD_BLOCK_CRC, CrcBytes(0x4321));
    const reply_frame refusal = MakeReply(0, FRAME_MARKER, 1, CMD_SAVE_HEAD);
    // Whether the head was saved depends on the save command's own answer; being in step depends
    // on whether a differing checksum answer turned up. A differing answer before the
    // acknowledgement therefore gives saved but out of step, and a plain refusal gives the
    // reverse.
    const struct {
        const char* name;
        std::vector<reply_frame> arrivals;
        bool saved;
        bool inStep;
    } cases[] = {
        {"acknowledged", {AckOf(CMD_SAVE_HEAD)}, true, true},
        {"a copy of the checksum answer, then the acknowledgement", {lateCrc, AckOf(CMD_SAVE_HEAD)}, true, true},
        {"a differing checksum answer, then the acknowledgement", {otherCrc, AckOf(CMD_SAVE_HEAD)}, true, false},
        {"refused", {refusal}, false, true},
        {"a copy of the checksum answer, then the refusal", {lateCrc, refusal}, false, true},
        {"a differing checksum answer, then nothing", {otherCrc}, false, false},
        {"nothing", {}, false, true},
    };
    for (const auto& c : cases) {
        CVirtualClock time;
        CScriptedPort script(time);
        CControllerSession committer(script, time, log);
        // This first exchange gives the session a checksum answer to compare with, so that a later
        // 0x1234 counts as a copy and 0x4321 as a difference.
        script.WithRequest({lateCrc});
        uint16_t crc = 0;
        ASSERT_TRUE(committer.ReadBlockCrc(0x2000, crc, BLOCK_CRC_WAIT_MS));
        // Marking after the checksum exchange limits the verdict to what arrives with the head
        // commit.
        const size_t mark = committer.StepMark();
        script.WithRequest(c.arrivals);
        EXPECT_EQ(committer.SaveHead(), c.saved) << c.name;
        EXPECT_EQ(committer.InStepSince(mark), c.inStep) << c.name;
        // One write is the checksum request and the other the save; a repeated save would make
        // three.
        EXPECT_EQ(script.Written().size(), 2u) << c.name << ": the head is saved once";
    }
}

TEST_F(FlashCommands, EraseReadsPastOtherAnswersAndFailsOnItsRefusal)
{
    // Another command's answer and a time-out are both read past, so the first case needs three
    // reads. A refusal that echoes the erase command ends the wait, so the second case stops after
    // two and never reaches the acknowledgement behind it.
    const struct {
        const char* name;
        std::vector<scripted_read> reads;
        bool erased;
        size_t readCount;
    } cases[] = {
        {"an earlier flash information answer, then the acknowledgement",
         {{EReportRead::Received, AckOf(CMD_FLASH_INFO)}, {EReportRead::TimedOut, {}},
          {EReportRead::Received, AckOf(CMD_ERASE_UNIT)}},
         true, 3},
        {"a refusal, then an acknowledgement",
         {{EReportRead::Received, AckOf(CMD_FLASH_INFO)}, {EReportRead::Received, MakeReply(0, 5, 1, CMD_ERASE_UNIT)},
          {EReportRead::TimedOut, {}}, {EReportRead::Received, AckOf(CMD_ERASE_UNIT)}},
         false, 2},
    };
    for (const auto& c : cases) {
        CVirtualClock time;
        CScriptedPort script(time);
        CControllerSession eraser(script, time, log);
        for (const scripted_read& read : c.reads) {
            if (read.result == EReportRead::Received)
                script.Answer(read.reply);
            else
                script.Fail(read.result);
        }
        EXPECT_EQ(eraser.EraseUnit(0x3000, 0x1000), c.erased) << c.name;
        EXPECT_EQ(eraser.EraseRefusals(), c.erased ? 0u : 1u) << c.name;
        EXPECT_EQ(script.Written().size(), 1u) << c.name << ": never sent again";
        EXPECT_EQ(script.ReadCount(), c.readCount) << c.name;
    }
}

TEST_F(FlashCommands, EraseGivesUpAfterItsBound)
{
    // Nothing is scripted, so each read times out after 200 ms and the total is the read limit
    // times 200.
    EXPECT_FALSE(session.EraseUnit(0, 0x1000));
    EXPECT_EQ(port.ReadCount(), ERASE_ACK_READ_LIMIT);
    EXPECT_EQ(clock.NowMs(), uint64_t{ERASE_ACK_READ_LIMIT} * 200);
}

TEST_F(FlashCommands, EraseStopsAtOnceWhenTheLinkIsGone)
{
    // A request that did not go out can have no answer, so no read is attempted.
    port.FailWrites(true);
    EXPECT_FALSE(session.EraseUnit(0, 0x1000));
    EXPECT_EQ(port.ReadCount(), 0u);
    EXPECT_TRUE(session.LinkLost());

    // Writes work again, and the lost link noted by the first erase does not keep the second from
    // trying. A failed link ends it after a single read, where a time-out would have let it read
    // on up to the bound.
    port.FailWrites(false);
    port.Fail(EReportRead::LinkFailed);
    EXPECT_FALSE(session.EraseUnit(0, 0x1000));
    EXPECT_EQ(port.ReadCount(), 1u);
}

TEST_F(FlashCommands, EndUpdateWaitsTwoSecondsBeforeItsRequest)
{
    port.Answer(AckOf(CMD_END_UPDATE));
    EXPECT_TRUE(session.EndUpdate());
    ASSERT_EQ(port.WriteTimes().size(), 1u);
    EXPECT_EQ(port.WriteTimes()[0], 2000u) << "two seconds before the end request";
    // Byte 0 of the report is the report ID and byte 1 the frame marker, so the command code sits
    // at index 2.
    EXPECT_EQ(port.Written()[0][2], CMD_END_UPDATE);
    EXPECT_FALSE(session.EndUpdate()) << "no answer: false";
}

TEST_F(FlashCommands, AnAcknowledgementWaitingBeforeTheRequestIsNotItsAnswer)
{
    // Replies carry no sequence number: what waits before a request is a doubled or late answer.
    const struct {
        const char* name;
        uint8_t command;
        std::function<bool(CControllerSession&)> call;
    } cases[] = {
        {"flash information", CMD_FLASH_INFO, [](CControllerSession& s) { flash_info info; return s.ReadFlashInfo(info); }},
        {"block CRC", CMD_BLOCK_CRC, [](CControllerSession& s) { uint16_t crc = 0; return s.ReadBlockCrc(0x2000, crc, 20); }},
        {"save head", CMD_SAVE_HEAD, [](CControllerSession& s) { return s.SaveHead(); }},
        {"erase", CMD_ERASE_UNIT, [](CControllerSession& s) { return s.EraseUnit(0, 0x1000); }},
        {"write", CMD_WRITE_DATA, [](CControllerSession& s) { const uint8_t b[1] = {1}; return s.WriteDataChunk(b, 0, 1, 1); }},
        {"end", CMD_END_UPDATE, [](CControllerSession& s) { return s.EndUpdate(); }},
        {"identification", CMD_IDENTIFY, [](CControllerSession& s) { uint16_t type = 0; return s.QueryControllerType(type); }},
    };
    for (const auto& c : cases) {
        CVirtualClock time;
        CScriptedPort scripted(time);
        CNullLog none;
        CControllerSession fresh(scripted, time, none);
        // Waiting puts the reply in the port ahead of the request, where the session discards it,
        // unlike Answer, whose replies are still there to be read after the request. The payload
        // would decode as type 0x2015, an accepted one, so a stale reply would look entirely valid
        // to the identification.
        scripted.Waiting(AckOf(c.command, {0x15, 0x20}));
        EXPECT_FALSE(c.call(fresh)) << c.name;
        EXPECT_GE(scripted.DiscardCount(), 1u) << c.name;
    }
}

} // namespace

} // namespace tavisk
