// The emulator link against a scripted peer on a real loopback socket: 65-byte reports in
// both directions, whatever the TCP segments look like, and the usual wait results.
#include "TcpPeer.h"
#include "fixtures/ClosedPort.h"
#include "hid/tcp/EmulatorLink.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <span>
#include <thread>

namespace tavisk {

namespace {

// An input report whose every byte says where it is, so a misaligned read shows.
std::array<uint8_t, REPORT_LENGTH> NumberedReport(uint8_t seed)
{
    // Byte 0 stays zero as the report ID, and the payload counts up from seed + 1: seed 0x10 gives
    // 0x11 in byte 1 and 0x50 in byte 64.
    std::array<uint8_t, REPORT_LENGTH> report{};
    for (size_t i = 1; i < report.size(); ++i)
        report[i] = static_cast<uint8_t>(seed + i);
    return report;
}

std::array<uint8_t, REPORT_PAYLOAD_LENGTH> PayloadOf(const std::array<uint8_t, REPORT_LENGTH>& report)
{
    // The link hands out the payload without the report ID, so expected data starts at byte 1.
    std::array<uint8_t, REPORT_PAYLOAD_LENGTH> payload{};
    std::copy(report.begin() + 1, report.end(), payload.begin());
    return payload;
}

std::array<uint8_t, REPORT_PAYLOAD_LENGTH> Untouched()
{
    // None of the seeds used in these tests produces 0xEE, so a byte that a read wrote by mistake
    // stands out.
    std::array<uint8_t, REPORT_PAYLOAD_LENGTH> data;
    data.fill(0xEE);
    return data;
}

// The parts one after the other, as one segment carries them.
std::vector<uint8_t> Joined(std::initializer_list<std::span<const uint8_t>> parts)
{
    std::vector<uint8_t> bytes;
    for (const std::span<const uint8_t> part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

emulator_address Loopback(uint16_t port)
{
    return {"127.0.0.1", port};
}

// An open link to the scripted peer whose reads wait up to PEER_WAIT_MS; empty, with the failure
// saying which step failed, when the peer does not listen or the link does not open.
std::unique_ptr<CEmulatorLink> OpenLink(const CTcpPeer& peer)
{
    // ASSERT macros need a function returning void, so the steps are checked with EXPECT and a
    // null link is returned; callers assert on it before use.
    EXPECT_TRUE(peer.Listening()) << "the scripted peer listens";
    if (!peer.Listening())
        return nullptr;
    auto link = std::make_unique<CEmulatorLink>(Loopback(peer.Port()));
    const bool opened = link->Open();
    EXPECT_TRUE(opened) << "the link opens";
    if (!opened)
        return nullptr;
    link->SetTimeout(PEER_WAIT_MS);
    return link;
}

TEST(EmulatorLink, AReportSplitAcrossSegmentsWaitsUntilWholeAndStaysAligned)
{
    const auto report = NumberedReport(0x10);
    // The two gates fix the order: the first read starts after the 30 bytes were sent, and the
    // remaining 35 leave after that read has timed out.
    CGate partSent;
    CGate sendRest;
    CTcpPeer peer([&](CTcpSocket& connection, int) {
        connection.SendAll(report.data(), 30, PEER_WAIT_MS);
        partSent.Open();
        sendRest.Wait();
        connection.SendAll(report.data() + 30, REPORT_LENGTH - 30, PEER_WAIT_MS);
        // Holding the connection until the link closes it keeps the end of the peer from being
        // taken for a failed link.
        AwaitClose(connection);
    });
    ASSERT_TRUE(peer.Listening());
    CEmulatorLink link(Loopback(peer.Port()));
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(partSent.Wait());

    link.SetTimeout(50);
    auto data = Untouched();
    EXPECT_EQ(link.ReadReport({data.data(), 64}), EReportRead::TimedOut) << "30 bytes are no report";
    // A time-out must leave the caller's buffer alone; the partial report stays inside the link
    // for the next read.
    EXPECT_EQ(data, Untouched());

    sendRest.Open();
    link.SetTimeout(PEER_WAIT_MS);
    ASSERT_EQ(link.ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_EQ(data, PayloadOf(report)) << "the first 30 bytes were kept, not dropped";
}

TEST(EmulatorLink, OneReadWaitsAcrossAPauseBetweenSegments)
{
    const auto report = NumberedReport(0x40);
    CTcpPeer peer([&](CTcpSocket& connection, int) {
        // The report ID goes out alone, so the read has one byte in hand during the pause and must
        // go on waiting for the other 64 instead of returning early.
        connection.SendAll(report.data(), 1, PEER_WAIT_MS);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connection.SendAll(report.data() + 1, REPORT_LENGTH - 1, PEER_WAIT_MS);
        AwaitClose(connection);
    });
    const auto link = OpenLink(peer);
    ASSERT_TRUE(link);
    auto data = Untouched();
    ASSERT_EQ(link->ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_EQ(data, PayloadOf(report));
}

TEST(EmulatorLink, TwoReportsInOneSegmentAreTwoReads)
{
    const auto first = NumberedReport(0x20);
    const auto second = NumberedReport(0x90);
    CTcpPeer peer([&](CTcpSocket& connection, int) {
        // Both reports go out in one send of 130 bytes, so the link has to cut the stream at byte
        // 65 itself.
        const std::vector<uint8_t> both = Joined({first, second});
        connection.SendAll(both.data(), both.size(), PEER_WAIT_MS);
        AwaitClose(connection);
    });
    const auto link = OpenLink(peer);
    ASSERT_TRUE(link);

    auto data = Untouched();
    ASSERT_EQ(link->ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_EQ(data, PayloadOf(first));
    auto shortRead = Untouched();
    // A short read still uses up its whole report. Were the 62 payload bytes not asked for kept,
    // the read that follows would find data instead of timing out.
    ASSERT_EQ(link->ReadReport({shortRead.data(), 2}), EReportRead::Received);
    EXPECT_EQ(shortRead[0], second[1]);
    EXPECT_EQ(shortRead[1], second[2]);
    EXPECT_EQ(shortRead[2], 0xEE) << "only `length` payload bytes are copied";

    link->SetTimeout(20);
    auto none = Untouched();
    EXPECT_EQ(link->ReadReport({none.data(), 64}), EReportRead::TimedOut);
    EXPECT_EQ(none, Untouched());
}

TEST(EmulatorLink, DiscardDropsWaitingReportsAndTheRestOfOneHalfArrived)
{
    const auto marker = NumberedReport(0x01);
    const auto stale = NumberedReport(0x40);
    auto numbered = NumberedReport(0x60);
    numbered[0] = 1; // a report with a number is not the controller's
    const auto answer = NumberedReport(0x80);
    CGate delivered;
    CGate rest;
    // Written by the peer's thread before it opens the gate and read here after waiting on that
    // gate, which orders the two accesses.
    bool arrived = false;
    CTcpPeer peer([&](CTcpSocket& connection, int) {
        // One segment: the marker, two stale reports and the first 20 bytes of a third.
        const std::vector<uint8_t> first = Joined({marker, stale, stale, std::span(stale).first(20)});
        connection.SendAll(first.data(), first.size(), PEER_WAIT_MS);
        arrived = AwaitDelivered(connection);
        delivered.Open();
        rest.Wait();
        // The second segment starts with the 45 bytes missing from the half report. A discard that
        // forgot the 20 bytes already in would take these for the start of a new report, and
        // everything after them would be misaligned.
        const std::vector<uint8_t> second = Joined({std::span(stale).subspan(20), numbered, answer});
        connection.SendAll(second.data(), second.size(), PEER_WAIT_MS);
        AwaitClose(connection);
    });
    const auto link = OpenLink(peer);
    ASSERT_TRUE(link);

    auto data = Untouched();
    ASSERT_TRUE(delivered.Wait());
    ASSERT_TRUE(arrived) << "all 215 bytes wait at the link before anything is discarded";
    ASSERT_EQ(link->ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_EQ(data, PayloadOf(marker));
    // Two whole reports and 20 bytes of a third are waiting here. The whole ones go at once; the
    // link also has to remember to drop the third's remaining 45 bytes when they arrive.
    link->DiscardPendingReports();
    rest.Open();
    ASSERT_EQ(link->ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_EQ(data, PayloadOf(answer)) << "stale reports, the rest of the half one and the numbered one are gone";
    EXPECT_TRUE(link->IsOpen());
}

TEST(EmulatorLink, APeerThatClosesReadsAsFailureAfterItsWholeReports)
{
    const auto last = NumberedReport(0x33);
    CTcpPeer peer([&](CTcpSocket& connection, int) {
        // The start of a report that never ends after the whole one.
        const std::vector<uint8_t> bytes = Joined({last, std::span(last).first(10)});
        connection.SendAll(bytes.data(), bytes.size(), PEER_WAIT_MS);
        connection.Close();
    });
    const auto link = OpenLink(peer);
    ASSERT_TRUE(link);

    auto data = Untouched();
    ASSERT_EQ(link->ReadReport({data.data(), 64}), EReportRead::Received) << "a whole report sent before the close";
    EXPECT_EQ(data, PayloadOf(last));
    auto after = Untouched();
    // The 10 bytes left over can no longer become a report, so the close is reported as a failure
    // rather than a time-out. The second read shows that the failure lasts.
    EXPECT_EQ(link->ReadReport({after.data(), 64}), EReportRead::LinkFailed);
    EXPECT_EQ(after, Untouched());
    EXPECT_EQ(link->ReadReport({after.data(), 64}), EReportRead::LinkFailed);
    const uint8_t frame[17] = {5, 8};
    EXPECT_FALSE(link->WriteReport({frame, 17}));
    EXPECT_FALSE(link->IsOpen());
}

TEST(EmulatorLink, EveryWriteIsOneReportOfSixtyFiveBytes)
{
    std::vector<uint8_t> wire;
    // Asks for 261 bytes, one more than four reports, so that a stray extra byte would be caught.
    // The wait ends when the link closes.
    CTcpPeer peer([&](CTcpSocket& connection, int) { wire = ReceiveExactly(connection, 4 * REPORT_LENGTH + 1); });
    ASSERT_TRUE(peer.Listening());
    {
        CEmulatorLink link(Loopback(peer.Port()));
        ASSERT_TRUE(link.Open());
        std::array<uint8_t, 64> full{};
        for (size_t i = 0; i < full.size(); ++i)
            full[i] = static_cast<uint8_t>(0xA0 + i);
        // Short frames follow longer ones on purpose: 17 bytes after 63 and 2 after 64 would show
        // bytes left over from the report before if the padding were not cleared.
        ASSERT_TRUE(link.WriteReport({full.data(), 63}));
        ASSERT_TRUE(link.WriteReport({full.data(), 17}));
        ASSERT_TRUE(link.WriteReport({full.data(), 64}));
        ASSERT_TRUE(link.WriteReport({full.data(), 2}));
    } // closing the link ends the peer's wait for a fifth report
    // The peer's thread fills `wire`, so it has to finish before the bytes are looked at.
    peer.Join();
    ASSERT_EQ(wire.size(), 4 * REPORT_LENGTH) << "nothing but the four reports";
    for (size_t report = 0; report < 4; ++report) {
        // The lengths stand in the order of the writes above.
        const size_t used = report == 0 ? 63 : report == 1 ? 17 : report == 2 ? 64 : 2;
        EXPECT_EQ(wire[report * REPORT_LENGTH], 0) << "report " << report << ": ID";
        for (size_t i = 1; i < REPORT_LENGTH; ++i) {
            // Byte 0 is the report ID, so frame byte n is at n + 1. In the 17-byte report, byte 17
            // holds 0xB0 and bytes 18 to 64 are zero.
            const uint8_t expected = i <= used ? static_cast<uint8_t>(0xA0 + i - 1) : 0;
            ASSERT_EQ(wire[report * REPORT_LENGTH + i], expected) << "report " << report << " byte " << i;
        }
    }
}

TEST(EmulatorLink, NothingMovesBeforeOpen)
{
    // Open is not called in this test, so the port is just part of the name and nothing has to
    // listen there.
    CEmulatorLink link(Loopback(1));
    auto data = Untouched();
    EXPECT_EQ(link.Timeout(), 10u) << "the time-out before the connection is opened";
    EXPECT_EQ(link.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_EQ(data, Untouched());
    const uint8_t frame[64] = {5, 8};
    EXPECT_FALSE(link.WriteReport({frame, 64}));
    EXPECT_FALSE(link.WriteReport({frame, 17}));
    EXPECT_EQ(link.DevicePath(), "tcp:127.0.0.1:1");
}

TEST(EmulatorLink, PresenceIsAConnectionClosedAtOnce)
{
    bool sawClose = false;
    CTcpPeer peer([&](CTcpSocket& connection, int) {
        uint8_t byte = 0;
        size_t received = 0;
        // Closed as the result of a one-byte receive means that the connection ended before any
        // data came; a byte sent by the check would give another result.
        sawClose = connection.Receive(&byte, 1, PEER_WAIT_MS, received) == ETcpReceive::Closed;
    });
    ASSERT_TRUE(peer.Listening());
    const uint16_t port = peer.Port();
    CEmulatorLink link(Loopback(port));
    EXPECT_TRUE(link.CheckPresent());
    EXPECT_FALSE(link.IsOpen()) << "the presence check leaves nothing open";
    // Joining first makes the peer's write to sawClose visible here.
    peer.Join();
    EXPECT_TRUE(sawClose) << "the check's connection carried no bytes and was closed";
}

TEST(EmulatorLink, NoListenerMeansNoController)
{
    const CClosedPort closed; // held by the test: nothing listens there, nobody else takes it
    ASSERT_NE(closed.Port(), 0);
    CEmulatorLink link(Loopback(closed.Port()));
    EXPECT_FALSE(link.CheckPresent());
    EXPECT_FALSE(link.Open());
    auto data = Untouched();
    // After a failed open a read reports a failed link, not a time-out, so a caller does not keep
    // waiting for an answer.
    EXPECT_EQ(link.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
}

TEST(EmulatorLink, OpenStartsAFreshSessionWithoutTheOldPartialReport)
{
    const auto stale = NumberedReport(0x01);
    const auto fresh = NumberedReport(0x70);
    CGate partSent;
    bool firstClosed = false;
    CTcpPeer peer(
        [&](CTcpSocket& connection, int session) {
            if (session == 0) {
                // The old session leaves 40 of 65 bytes. If they were kept, the first 25 bytes of
                // the new session would complete the stale report and shift all that follows.
                connection.SendAll(stale.data(), 40, PEER_WAIT_MS);
                partSent.Open();
                firstClosed = AwaitClose(connection);
            } else {
                connection.SendAll(fresh.data(), fresh.size(), PEER_WAIT_MS);
                AwaitClose(connection);
            }
        },
        2);
    ASSERT_TRUE(peer.Listening());
    CEmulatorLink link(Loopback(peer.Port()));
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(partSent.Wait());
    link.SetTimeout(20);
    auto data = Untouched();
    // This read gives the link the chance to take in the partial report before the session is
    // replaced.
    EXPECT_EQ(link.ReadReport({data.data(), 64}), EReportRead::TimedOut);

    // A value unlike the default, so that the check after Open shows the time-out being set anew
    // rather than carried over.
    link.SetTimeout(7);
    // Opened without a Close before it: Open itself has to end the running session, which lets the
    // peer go on to its second one.
    ASSERT_TRUE(link.Open());
    EXPECT_EQ(link.Timeout(), 200u) << "the read time-out once open";
    link.SetTimeout(PEER_WAIT_MS);
    ASSERT_EQ(link.ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_EQ(data, PayloadOf(fresh)) << "the 40 bytes of the old session are gone";
    // The peer's second session also waits for a close, so Join would be held up without this.
    link.Close();
    peer.Join();
    EXPECT_TRUE(firstClosed) << "opening again closed the old session";
}

} // namespace

} // namespace tavisk
