// Report input and output of the hidapi connection, over a scripted hidapi.
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "tests/hid/FakeHidapi.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <climits>
#include <numeric>

namespace tavisk {

namespace {

// Scripts what hidapi delivers, runs a CHidapiConnection over it, and checks both the caller's
// bytes and the calls that reached the library. A test fills the fake's reads queue or sets
// writeResult, calls the connection, then compares readTimeouts and writes, which record the
// library calls in order. Reports flow only after CheckPresent and then Open; the fixture does the
// first and leaves Open to the test, so the closed state can be tested too. Where elapsed time
// matters, a virtual clock replaces real waiting.
constexpr uint8_t UNTOUCHED = 0xAA;

// Neighbouring bytes differ, so a payload shifted by one byte fails the comparison. Sequence(17,
// 0x30) runs from 0x30 to 0x40.
std::vector<uint8_t> Sequence(size_t length, uint8_t first)
{
    std::vector<uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

class CReportsTest : public testing::Test {
protected:
    void SetUp() override
    {
        hidapi.interfaces = {Interface("/dev/hidraw1", CONTROLLER_VENDOR, CONTROLLER_PRODUCT)};
        ASSERT_TRUE(hid.CheckPresent());
        // The marker is neither zero nor a value in the payloads read here, so stray padding shows
        // up as clearly as stray data.
        buffer.fill(UNTOUCHED);
    }

    bool AllUntouched() const
    {
        return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == UNTOUCHED; });
    }

    // Declared before hid, which is built on it and so is destroyed first.
    CFakeHidapi hidapi;
    CHidapiConnection hid{hidapi};
    // Larger than the longest request, 70 bytes, so a write past the requested length lands where
    // the test can see it.
    std::array<uint8_t, 80> buffer{};
};

TEST_F(CReportsTest, NothingOpenReadsClosedAndWritesNothing)
{
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::LinkFailed);
    EXPECT_TRUE(AllUntouched());
    // An empty list proves the refusal came from the connection itself, without a library call.
    EXPECT_TRUE(hidapi.readTimeouts.empty());

    const std::vector<uint8_t> frame = Sequence(64, 1);
    EXPECT_FALSE(hid.WriteReport({frame.data(), 64}));
    EXPECT_FALSE(hid.WriteReport({frame.data(), 17}));
    EXPECT_TRUE(hidapi.writes.empty());
}

TEST_F(CReportsTest, ReadWaitsTheConnectionTimeout)
{
    ASSERT_TRUE(hid.Open());
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::TimedOut);
    EXPECT_TRUE(AllUntouched());

    hid.SetTimeout(37);
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::TimedOut);
    // hidapi reads -1 as "wait for ever"; the longest wait must stay a finite one.
    hid.SetTimeout(UINT32_MAX);
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::TimedOut);

    // One library read for each ReadReport, with the wait set at that moment. UINT32_MAX is cut to
    // INT_MAX, as a plain conversion to int would give -1.
    EXPECT_EQ(hidapi.readTimeouts, (std::vector<int>{static_cast<int>(CONNECTION_OPEN_TIMEOUT_MS), 37, INT_MAX}));
    EXPECT_EQ(hidapi.readLengths, (std::vector<size_t>(3, REPORT_LENGTH)));
}

// One row of the read table. A fake_read holds the library's return value, the bytes, then
// optionally errno and the milliseconds the call takes.
struct read_case {
    const char* name;
    fake_read read;              // what hid_read_timeout delivers
    uint8_t length;              // what the caller asks for
    std::vector<uint8_t> data;   // what must land in the caller's buffer; the rest stays untouched
};

// Test names and failures show the case by name, not as bytes.
void PrintTo(const read_case& c, std::ostream* os)
{
    *os << c.name;
}


class CReadTest : public CReportsTest, public testing::WithParamInterface<read_case> {};

TEST_P(CReadTest, DeliversPayloadBytesOnly)
{
    const read_case& c = GetParam();
    ASSERT_TRUE(hid.Open());
    hidapi.reads = {c.read};

    EXPECT_EQ(hid.ReadReport({buffer.data(), c.length}), EReportRead::Received);

    const std::vector<uint8_t> delivered(buffer.begin(), buffer.begin() + static_cast<long>(c.data.size()));
    EXPECT_EQ(delivered, c.data);
    // Starts at the delivered size, not at the requested length: in the row that asks for 70 bytes
    // and gets 64, bytes 64 to 69 must stay untouched as well.
    for (size_t i = c.data.size(); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], UNTOUCHED) << "byte " << i << " written beyond the requested length";
}

// Takes the bytes by value, so a frame passed in stays as it was for later comparisons.
std::vector<uint8_t> Prefixed(uint8_t first, std::vector<uint8_t> rest)
{
    rest.insert(rest.begin(), first);
    return rest;
}

std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t length)
{
    bytes.resize(length, 0);
    return bytes;
}

// A first byte counts as a report number only in a 65-byte delivery. The 64-byte rows start with
// 5, which would be lost or get the report skipped if it were taken for a number.
INSTANTIATE_TEST_SUITE_P(
    Hid, CReadTest,
    testing::Values(
        // The controller's reports carry no report number, so hidapi delivers the 64 payload bytes.
        read_case{"WholeReport", {64, Sequence(64, 5)}, 64, Sequence(64, 5)},
        read_case{"FirstBytesOfAReport", {64, Sequence(64, 5)}, 17, Sequence(17, 5)},
        read_case{"LengthZeroCopiesNothing", {64, Sequence(64, 5)}, 0, {}},
        // A device with numbered reports: the number comes first and is never handed over.
        read_case{"NumberedReport", {65, Prefixed(0x00, Sequence(64, 9))}, 64, Sequence(64, 9)},
        read_case{"ShortReportIsPaddedWithZeros", {10, Sequence(10, 1)}, 64, Padded(Sequence(10, 1), 64)},
        read_case{"LengthBeyondAReportIsCut", {64, Sequence(64, 5)}, 70, Sequence(64, 5)}),
    [](const testing::TestParamInfo<read_case>& row) { return std::string(row.param.name); });

TEST_F(CReportsTest, ReportsWithAnotherNumberAreSkippedWithinTheTimeOut)
{
    ASSERT_TRUE(hid.Open());
    // The payloads start with 1, 2 and 3, so the comparison shows which report was handed over:
    // only the one numbered 0.
    hidapi.reads = {{65, Prefixed(0x01, Sequence(64, 1))}, {65, Prefixed(0xFF, Sequence(64, 2))},
                    {65, Prefixed(0x00, Sequence(64, 3))}};
    ASSERT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::Received);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 64), Sequence(64, 3));

    buffer.fill(UNTOUCHED);
    hidapi.reads = {{65, Prefixed(0x01, Sequence(64, 1))}};
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::TimedOut) << "a numbered report alone is no answer";
    EXPECT_TRUE(AllUntouched());
    // Three library reads for the first call, two for the second: the skipped report, then the one
    // that found the queue empty.
    EXPECT_EQ(hidapi.readTimeouts.size(), 5u);
    EXPECT_LE(hidapi.readTimeouts.back(), static_cast<int>(CONNECTION_OPEN_TIMEOUT_MS)) << "the same time-out goes on";
}

TEST_F(CReportsTest, DiscardReadsWhatIsQueuedWithoutWaiting)
{
    // Draining stops at the first read that finds nothing, hence three reads for two reports. A
    // device that keeps sending is cut off at DISCARD_REPORT_LIMIT reads.
    const struct {
        const char* name;
        size_t queued;
        size_t reads;
    } cases[] = {
        {"nothing queued", 0, 1},
        {"two queued", 2, 3},
        {"a flood is bounded", DISCARD_REPORT_LIMIT + 10, DISCARD_REPORT_LIMIT},
    };
    for (const auto& c : cases) {
        // A new fake for each row, so the recorded reads of one row don't count in the next.
        CFakeHidapi queue;
        queue.interfaces = {Interface("/dev/hidraw1", CONTROLLER_VENDOR, CONTROLLER_PRODUCT)};
        CHidapiConnection device(queue);
        ASSERT_TRUE(device.CheckPresent());
        ASSERT_TRUE(device.Open());
        for (size_t i = 0; i < c.queued; ++i)
            queue.reads.push_back({64, Sequence(64, 1)});
        device.DiscardPendingReports();
        EXPECT_EQ(queue.readTimeouts, std::vector<int>(c.reads, 0)) << c.name;
        EXPECT_TRUE(queue.writes.empty()) << c.name;
    }
}

TEST_F(CReportsTest, ReadErrorMeansTheLinkIsGoneUntilTheNextOpen)
{
    ASSERT_TRUE(hid.Open());
    // The good report stays queued behind the error. It must not come out of the second
    // ReadReport, only after the link is opened again.
    hidapi.reads = {{-1, {}, ENODEV}, {64, Sequence(64, 1)}};

    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::LinkFailed);
    EXPECT_TRUE(hid.LinkLost());
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::LinkFailed);
    EXPECT_EQ(hidapi.readTimeouts.size(), 1u) << "a lost link must not be read again";
    EXPECT_TRUE(AllUntouched());

    // Open alone clears the lost state; no second CheckPresent is needed.
    ASSERT_TRUE(hid.Open());
    EXPECT_FALSE(hid.LinkLost());
    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::Received);
}

// Ctrl-C interrupts the wait inside the library's read; the answer to the request in flight still
// counts, and the read never waits longer than its time-out in all.
TEST(HidapiReads, AReadCutShortByASignalWaitsOnForTheRestOfItsTimeOut)
{
    const std::vector<uint8_t> answer = Sequence(64, 1);
    // Each wait is the time-out less what has passed: 200 - 20 = 180, then 180 - 30 = 150. With
    // all 200 ms used up, one more read with a wait of 0 still picks up a queued answer.
    const struct {
        const char* name;
        std::vector<fake_read> reads;
        EReportRead result;
        std::vector<int> waits; // the time-out of each library read, in order
    } cases[] = {
        {"the answer after the signal", {{-1, {}, EINTR, 150}, {64, answer, 0, 10}}, EReportRead::Received, {200, 50}},
        {"two signals, then the answer",
         {{-1, {}, EINTR, 20}, {-1, {}, EINTR, 30}, {64, answer, 0, 5}},
         EReportRead::Received,
         {200, 180, 150}},
        {"a signal, then nothing", {{-1, {}, EINTR, 120}}, EReportRead::TimedOut, {200, 80}},
        {"a signal as the time-out ends: what is queued still counts", {{-1, {}, EINTR, 200}, {64, answer}},
         EReportRead::Received, {200, 0}},
    };
    for (const auto& c : cases) {
        CVirtualClock clock;
        CFakeHidapi hidapi;
        // The fake and the connection must share one clock, or the time a scripted read takes
        // would not shorten the next wait.
        hidapi.clock = &clock;
        hidapi.interfaces = {Interface("/dev/hidraw1", CONTROLLER_VENDOR, CONTROLLER_PRODUCT)};
        CHidapiConnection hid(hidapi, clock);
        ASSERT_TRUE(hid.CheckPresent() && hid.Open()) << c.name;
        hidapi.reads = {c.reads.begin(), c.reads.end()};
        std::array<uint8_t, 64> buffer{};
        EXPECT_EQ(hid.ReadReport(buffer), c.result) << c.name;
        if (c.result == EReportRead::Received) {
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), answer) << c.name;
        }
        EXPECT_FALSE(hid.LinkLost()) << c.name;
        EXPECT_EQ(hidapi.readTimeouts, c.waits) << c.name;
        EXPECT_LE(clock.NowMs(), CONNECTION_OPEN_TIMEOUT_MS) << c.name;
    }
}

TEST(HidapiReads, SignalsThatNeverStopEndTheReadAsATimeOut)
{
    CVirtualClock clock; // the signals take no time at all: only the count bounds the read
    CFakeHidapi hidapi;
    hidapi.interfaces = {Interface("/dev/hidraw1", CONTROLLER_VENDOR, CONTROLLER_PRODUCT)};
    CHidapiConnection hid(hidapi, clock);
    ASSERT_TRUE(hid.CheckPresent() && hid.Open());
    // Twice the limit, so the queue can't run dry and end the read before the count does.
    hidapi.reads.assign(DISCARD_REPORT_LIMIT * 2, fake_read{-1, {}, EINTR});
    std::array<uint8_t, 64> buffer{};
    EXPECT_EQ(hid.ReadReport(buffer), EReportRead::TimedOut);
    EXPECT_FALSE(hid.LinkLost());
    // The first read plus DISCARD_REPORT_LIMIT repeats.
    EXPECT_EQ(hidapi.readTimeouts.size(), DISCARD_REPORT_LIMIT + 1);
}

TEST_F(CReportsTest, WriteReportSendsReportIdZeroAndTheWholeFrame)
{
    ASSERT_TRUE(hid.Open());
    const std::vector<uint8_t> frame = Sequence(64, 1);

    EXPECT_TRUE(hid.WriteReport({frame.data(), 64}));

    ASSERT_EQ(hidapi.writes.size(), 1u);
    // hid_write expects the report number as the first byte, 0 for a device without numbered
    // reports; the 64 frame bytes follow.
    EXPECT_EQ(hidapi.writes[0], Prefixed(0, frame));
}

TEST_F(CReportsTest, ShortWriteAfterALongOneLeavesNothingOfIt)
{
    ASSERT_TRUE(hid.Open());
    // With the number in front, this fills bytes 0 to 63, the short frame only 0 to 17. Left-over
    // 0xEE in bytes 18 to 63 would show a buffer not cleared between writes.
    const std::vector<uint8_t> longFrame(63, 0xEE);
    const std::vector<uint8_t> shortFrame = Sequence(17, 0x30);

    EXPECT_TRUE(hid.WriteReport({longFrame.data(), 63}));
    EXPECT_TRUE(hid.WriteReport({shortFrame.data(), 17}));

    ASSERT_EQ(hidapi.writes.size(), 2u);
    EXPECT_EQ(hidapi.writes[0], Padded(Prefixed(0, longFrame), REPORT_LENGTH));
    EXPECT_EQ(hidapi.writes[1], Padded(Prefixed(0, shortFrame), REPORT_LENGTH));
}

TEST_F(CReportsTest, FailedWriteReportsFalse)
{
    ASSERT_TRUE(hid.Open());
    hidapi.writeResult = -1;
    const std::vector<uint8_t> frame = Sequence(64, 1);

    EXPECT_FALSE(hid.WriteReport({frame.data(), 64}));
    EXPECT_FALSE(hid.WriteReport({frame.data(), 17}));
    // Both writes reached the library once: a failed write is not repeated, and it does not block
    // the next one as a read error blocks reads.
    EXPECT_EQ(hidapi.writes.size(), 2u);
}

TEST_F(CReportsTest, AWriteThatSendsLessThanTheWholeReportFails)
{
    ASSERT_TRUE(hid.Open());
    const std::vector<uint8_t> frame = Sequence(64, 1);
    // The count is held against the whole report, not the caller's frame: REPORT_LENGTH - 1 is
    // more than 17 bytes and still fails.
    for (const int sent : {1, 10, static_cast<int>(REPORT_LENGTH) - 1}) {
        hidapi.writeResult = sent;
        EXPECT_FALSE(hid.WriteReport({frame.data(), 64})) << sent << " bytes sent";
        EXPECT_FALSE(hid.WriteReport({frame.data(), 17})) << sent << " bytes sent";
    }
    hidapi.writeResult = static_cast<int>(REPORT_LENGTH);
    EXPECT_TRUE(hid.WriteReport({frame.data(), 64}));
}

TEST_F(CReportsTest, FailedReopenClosesTheEarlierConnection)
{
    ASSERT_TRUE(hid.Open());
    // With no interface listed, the second Open fails, and the handle from the first must not
    // remain usable.
    hidapi.interfaces.clear();
    ASSERT_FALSE(hid.Open());

    EXPECT_EQ(hid.ReadReport({buffer.data(), 64}), EReportRead::LinkFailed);
    const std::vector<uint8_t> frame = Sequence(64, 1);
    EXPECT_FALSE(hid.WriteReport({frame.data(), 64}));
    EXPECT_TRUE(hidapi.writes.empty());
    EXPECT_TRUE(hidapi.readTimeouts.empty());
}

} // namespace

} // namespace tavisk
