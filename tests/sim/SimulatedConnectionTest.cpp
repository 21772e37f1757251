// The in-process connection: the wait results of the report port, the time-out in virtual time,
// and a controller that goes away.
#include "ControllerRequests.h"
#include "sim/SimulatedConnection.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Checks the simulated connection by itself, without a session: tests send raw request frames,
// read the replies and compare read results, bytes, counters and the clock. A written frame goes
// straight to the controller, whose replies wait in the connection until they are read, discarded
// or lost when the link closes. Reports can also be injected without a request. The connection
// must be opened before anything moves, and opened again after a close or an unplugging. Only a
// read that has to wait moves the clock.
struct ConnectionFixture : ::testing::Test {
    controller_config config = [] {
        controller_config c;
        // Only the capacity is set; type, base offset and the other settings keep their defaults,
        // which is why identify answers 0x2015 below.
        c.flashCapacity = 64 * 1024;
        return c;
    }();
    CVirtualController controller{config};
    CVirtualClock clock;
    CSimulatedConnection connection{controller, clock};

    bool Send(const output_report& request)
    {
        // The first byte of the request is the report ID, which is not part of the frame, so the
        // frame is taken from the second byte on.
        return connection.WriteReport({request.data() + 1, static_cast<uint8_t>(FRAME_LENGTH)});
    }
};

using SimulatedConnection = ConnectionFixture;

TEST_F(SimulatedConnection, NothingMovesBeforeOpen)
{
    std::array<uint8_t, 64> data;
    // The filler 0xEE shows whether a failed read wrote into the caller's buffer.
    data.fill(0xEE);
    EXPECT_TRUE(connection.CheckPresent());
    // The time-out is 10 ms until Open succeeds and 200 ms afterwards.
    EXPECT_EQ(connection.Timeout(), 10u);
    EXPECT_EQ(connection.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_FALSE(Send(RequestReport(CMD_IDENTIFY)));
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(clock.NowMs(), 0u) << "a closed read does not wait";
    EXPECT_EQ(controller.TotalRequests(), 0u);
}

TEST_F(SimulatedConnection, ReadsRepliesInOrderAndTimesOutOnTheClock)
{
    ASSERT_TRUE(connection.Open());
    EXPECT_EQ(connection.Timeout(), 200u);
    // No command is chosen for the stale acknowledgement, so it echoes the default, the flash info
    // command.
    controller.AddFault({CMD_IDENTIFY, 1, EFaultKind::StaleAckFirst});
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));

    reply_frame first;
    ASSERT_EQ(connection.ReadReport({first.bytes.data(), 64}), EReportRead::Received);
    EXPECT_EQ(first.cmd(), CMD_FLASH_INFO);
    std::array<uint8_t, 64> second;
    second.fill(0xEE);
    // The payload starts at reply byte 18, so 20 bytes are just enough for the two bytes of the
    // type. Byte 20 must keep its filler.
    ASSERT_EQ(connection.ReadReport({second.data(), 20}), EReportRead::Received);
    EXPECT_EQ(second[REPLY_CMD_OFFSET], CMD_IDENTIFY);
    EXPECT_EQ(ReadLe16(&second[REPLY_PAYLOAD_OFFSET]), 0x2015);
    EXPECT_EQ(second[20], 0xEE) << "only `length` bytes are copied";
    // Both replies were waiting already, so reading them took no time.
    EXPECT_EQ(clock.NowMs(), 0u);

    std::array<uint8_t, 64> none;
    none.fill(0xEE);
    EXPECT_EQ(connection.ReadReport({none.data(), 64}), EReportRead::TimedOut);
    EXPECT_EQ(clock.NowMs(), 200u);
    EXPECT_EQ(none[0], 0xEE) << "a time-out leaves the data untouched";
}

TEST_F(SimulatedConnection, BothWriteFormsPutTheSameReportOnTheWire)
{
    ASSERT_TRUE(connection.Open());
    const uint8_t big[63] = {5, CMD_FLASH_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9};
    ASSERT_TRUE(connection.WriteReport({big, 63}));
    const output_report request = RequestReport(CMD_FLASH_INFO);
    // The 17 bytes end where a chunk's data would start. The controller must still see a full
    // report, equal to the request with its zeros.
    ASSERT_TRUE(connection.WriteReport({request.data() + 1, 17}));
    // 64 bytes are the whole report without its ID, the longest form a caller can pass from this
    // array.
    ASSERT_TRUE(connection.WriteReport({request.data() + 1, 64}));
    ASSERT_EQ(controller.ReceivedReports().size(), 3u);
    EXPECT_EQ(controller.ReceivedReports()[1], request) << "a short send has zeros behind its bytes";
    EXPECT_EQ(controller.ReceivedReports()[2], request);
}

TEST_F(SimulatedConnection, AClosedConnectionReadsAsFailureUntilOpenedAgain)
{
    ASSERT_TRUE(connection.Open());
    controller.AddFault({CMD_IDENTIFY, 2, EFaultKind::CloseConnection});
    // The reply to this request is left unread on purpose: the close caused by the next request
    // must take it away.
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY))) << "the request itself went out";
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(connection.ReadReport({data.data(), 64}), EReportRead::LinkFailed)
        << "the reply queued before the close is gone with the connection";
    EXPECT_FALSE(Send(RequestReport(CMD_IDENTIFY)));
    // The write that failed never reached the controller, so the count stays at the two requests
    // sent before.
    EXPECT_EQ(controller.CommandCount(CMD_IDENTIFY), 2u);

    ASSERT_TRUE(connection.Open());
    // This is the third identify request. The fault was set for the second only, so this one is
    // answered.
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));
    EXPECT_EQ(connection.ReadReport({data.data(), 64}), EReportRead::Received);
}

TEST_F(SimulatedConnection, UnpluggingClosesAndHidesTheController)
{
    ASSERT_TRUE(connection.Open());
    // Leaves one reply waiting, so that the end of the test can show that it does not survive into
    // the new session.
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));
    connection.Unplug();
    std::array<uint8_t, 64> data{};
    EXPECT_FALSE(connection.CheckPresent());
    EXPECT_EQ(connection.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_FALSE(Send(RequestReport(CMD_IDENTIFY)));
    EXPECT_FALSE(connection.Open());

    // Being present and being open are separate states: this call brings back the first, and the
    // second still needs Open.
    connection.SetPresent(true);
    EXPECT_TRUE(connection.CheckPresent());
    EXPECT_EQ(connection.ReadReport({data.data(), 64}), EReportRead::LinkFailed) << "plugging in needs a new Open";
    ASSERT_TRUE(connection.Open());
    EXPECT_EQ(connection.PendingReports(), 0u) << "a new session starts without old replies";
}

TEST_F(SimulatedConnection, InjectedReportsComeBeforeLaterReplies)
{
    ASSERT_TRUE(connection.Open());
    // No request is needed for an injected report. It joins the queue at once and is read before
    // the answer to the request that follows.
    connection.InjectReport(MakeReplyReport(1, CMD_WRITE_DATA));
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));
    reply_frame reply;
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    EXPECT_EQ(reply.status(), 1);
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    EXPECT_EQ(reply.cmd(), CMD_IDENTIFY);
}

TEST_F(SimulatedConnection, ALateCopyArrivesByTheClockAndIsCountedWhenDropped)
{
    fault_rule rule{CMD_IDENTIFY, 1, EFaultKind::LateCopy};
    rule.delayMs = 30;
    controller.AddFault(rule);
    ASSERT_TRUE(connection.Open());
    reply_frame reply;
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    // This request sets the held copy going. It is due 30 ms later, while the answer to the
    // request can be read at once.
    ASSERT_TRUE(Send(RequestReport(CMD_FLASH_INFO)));
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    EXPECT_EQ(reply.cmd(), CMD_FLASH_INFO) << "the answer comes first; the copy is 30 ms behind it";
    // Discarding takes only what has arrived by the clock. The copy is still on its way and must
    // be there for the next read.
    EXPECT_EQ(connection.DiscardPendingReports(), 0u) << "nothing has arrived yet";
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    EXPECT_EQ(reply.cmd(), CMD_IDENTIFY);
    EXPECT_EQ(clock.NowMs(), 30u) << "the read waited for the copy, not its whole time-out";

    // Once arrived, a copy is dropped before the next request and counted, with its bytes.
    rule.occurrence = 2;
    // With no delay the copy arrives together with the next request and stands ahead of that
    // request's answer. The rule now names the second identify request, as the first has been used
    // up.
    rule.delayMs = 0;
    controller.AddFault(rule);
    ASSERT_TRUE(Send(RequestReport(CMD_IDENTIFY)));
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    ASSERT_TRUE(Send(RequestReport(CMD_FLASH_INFO)));
    std::vector<report_payload> dropped;
    EXPECT_EQ(connection.DiscardPendingReports(&dropped), 2u) << "the copy and the answer behind it";
    ASSERT_EQ(dropped.size(), 2u);
    // The dropped entries start at the reply itself, without the report ID, so the reply offsets
    // apply directly.
    EXPECT_EQ(ReadLe16(dropped[0].data() + REPLY_CMD_OFFSET), CMD_IDENTIFY);
    EXPECT_EQ(ReadLe16(dropped[1].data() + REPLY_CMD_OFFSET), CMD_FLASH_INFO);
}

TEST_F(SimulatedConnection, DiscardDropsWhatWaitsAndANumberedReportIsNoAnswer)
{
    ASSERT_TRUE(connection.Open());
    connection.InjectReport(MakeReplyReport(0, CMD_WRITE_DATA));
    connection.InjectReport(MakeReplyReport(0, CMD_BLOCK_CRC));
    connection.DiscardPendingReports();
    EXPECT_EQ(connection.PendingReports(), 0u);
    // This total keeps counting reports that were dropped without asking for their bytes.
    EXPECT_EQ(connection.DiscardedReports(), 2u);
    EXPECT_EQ(clock.NowMs(), 0u) << "discarding does not wait";
    EXPECT_EQ(connection.ReadCalls(), 0u);

    input_report numbered = MakeReplyReport(0, CMD_IDENTIFY);
    // A report ID other than 0 marks a report that is not a reply. A read passes over it and
    // leaves the caller's buffer as it was.
    numbered[0] = 1;
    connection.InjectReport(numbered);
    reply_frame reply;
    reply.bytes.fill(0xEE);
    EXPECT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::TimedOut);
    EXPECT_EQ(reply.bytes[0], 0xEE);
    EXPECT_EQ(clock.NowMs(), CONNECTION_OPEN_TIMEOUT_MS) << "the read waits its time-out as if nothing came";

    connection.InjectReport(numbered);
    connection.InjectReport(MakeReplyReport(0, CMD_FLASH_INFO));
    // One read skips the numbered report and returns the reply behind it, so the caller never sees
    // the skipped one.
    ASSERT_EQ(connection.ReadReport({reply.bytes.data(), 64}), EReportRead::Received);
    EXPECT_EQ(reply.cmd(), CMD_FLASH_INFO);
}

} // namespace

} // namespace tavisk
