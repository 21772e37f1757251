// A recorded controller replayed: when each recorded answer comes (at the recorded pace, or as
// early as the updater may see it), a recorded link failure, and what the replay says when the
// updater goes another way than the recording.
#include "sim/ReplayController.h"
#include "sim/SimulatedConnection.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Builds short recordings by hand and checks what the replay makes of them, first as a script of
// timed steps and then as a controller answering over a simulated connection. A recording opens
// the link, then lists each request followed by what the updater saw after it: an answer, a
// time-out, a link failure or a drop. BuildReplayScript turns that into sessions, exchanges and
// steps, whose times count from the request. Event times are in microseconds, hence this factor,
// while the virtual clock is read in milliseconds.
constexpr uint64_t MS = 1000;

recorded_event Opened(uint64_t atUs)
{
    recorded_event event;
    event.kind = ERecordedKind::Open;
    event.atUs = atUs;
    return event;
}

// The first two frame bytes match the report_payload{5, code} that the tests send, so a replayed
// request can equal the recorded one. The line number is needed only where a verdict has to name
// it.
recorded_event Wrote(uint64_t atUs, uint8_t code, size_t line = 0)
{
    recorded_event event;
    event.kind = ERecordedKind::Write;
    event.atUs = atUs;
    event.frame[0] = 5;
    event.frame[1] = code;
    event.line = line;
    return event;
}

// An answer carries its code at byte 4, not at byte 1 as a request does. atUs is when the read
// ended, so it began waitedUs earlier: 40 ms with 30 ms waited means a read begun at 10 ms.
recorded_event ReadOne(uint64_t atUs, uint64_t waitedUs, uint8_t code)
{
    recorded_event event;
    event.kind = ERecordedKind::Read;
    event.atUs = atUs;
    event.waitedUs = waitedUs;
    event.frame[1] = 5;
    event.frame[4] = code;
    return event;
}

// For reads that ended without a report; the frame keeps its initial content. The default wait
// makes a read that ends at 210 ms begin at 10 ms, the moment of the request.
recorded_event ReadNothing(uint64_t atUs, EReportRead result, uint64_t waitedUs = 200 * MS)
{
    recorded_event event;
    event.kind = ERecordedKind::Read;
    event.read = result;
    event.atUs = atUs;
    event.waitedUs = waitedUs;
    return event;
}

recorded_event DroppedNothing(uint64_t atUs)
{
    recorded_event event;
    event.kind = ERecordedKind::Discard;
    event.atUs = atUs;
    return event;
}

recording Recorded(std::vector<recorded_event> events)
{
    recording recorded;
    recorded.events = std::move(events);
    return recorded;
}

TEST(ReplayScript, EachAnswerComesWhenTheUpdaterCanHaveSeenIt)
{
    // The request goes out at 10 ms in every case.
    struct timing_case {
        const char* name;
        std::vector<recorded_event> after; // what the updater saw after its request
        // Measured from the request at 10 ms: an answer read at 40 ms after a 30 ms wait comes at
        // 30 ms, while one found waiting at 15 ms may have been there from the start and comes at
        // 0.
        uint64_t pacedUs;                  // when the last step comes after the request, recorded pace
        // Fast pace drops the waiting but not the order. After a time-out at 200 ms the next step
        // stays at 220 ms, or it would land in the read that has to time out; a drop at 5 ms
        // likewise holds the answer until 25 ms.
        uint64_t fastUs;                   // the same, fast
        bool endsLink = false;
    };
    // The 20 ms gap is a minimum at recorded pace too: an answer 0.1 ms after the time-out moves
    // to 220 ms, while one 50 ms after it keeps its 250 ms.
    const timing_case cases[] = {
        {"found waiting when read", {ReadOne(15 * MS, 0, 0xC1)}, 0, 0},
        {"came 30 ms into the read", {ReadOne(40 * MS, 30 * MS, 0xC1)}, 30 * MS, 0},
        {"came after a time-out",
         {ReadNothing(210 * MS, EReportRead::TimedOut), ReadOne(260 * MS, 50 * MS, 0xC1)},
         250 * MS, 220 * MS},
        {"came right after a time-out",
         {ReadNothing(210 * MS, EReportRead::TimedOut), ReadOne(210 * MS + 100, 100, 0xC1)},
         220 * MS, 220 * MS},
        {"read after a drop that found nothing", {DroppedNothing(15 * MS), ReadOne(17 * MS, 2 * MS, 0xC1)}, 25 * MS,
         25 * MS},
        {"the link failed during a read", {ReadNothing(210 * MS, EReportRead::LinkFailed)}, 200 * MS, 0, true},
        {"the link failed after a time-out",
         {ReadNothing(210 * MS, EReportRead::TimedOut), ReadNothing(210 * MS, EReportRead::LinkFailed, 0)},
         220 * MS, 220 * MS, true},
    };
    for (const timing_case& c : cases) {
        // One open and one request for every row, which is why the script must hold exactly one
        // session with one exchange.
        std::vector<recorded_event> events = {Opened(0), Wrote(10 * MS, 0xC1)};
        events.insert(events.end(), c.after.begin(), c.after.end());
        for (const auto& [pace, expected] :
             {std::pair{EReplayPace::Recorded, c.pacedUs}, std::pair{EReplayPace::Fast, c.fastUs}}) {
            const std::vector<replay_session> script = BuildReplayScript(Recorded(events), pace);
            ASSERT_EQ(script.size(), 1u) << c.name;
            ASSERT_EQ(script[0].exchanges.size(), 1u) << c.name;
            const std::vector<replay_step>& steps = script[0].exchanges[0].steps;
            ASSERT_FALSE(steps.empty()) << c.name;
            // Only the last step is compared, so the number of steps before it is left open.
            EXPECT_EQ(steps.back().afterUs, expected) << c.name << (pace == EReplayPace::Fast ? ", fast" : ", paced");
            EXPECT_EQ(steps.back().endsLink, c.endsLink) << c.name;
        }
    }
}

TEST(ReplayController, AnswersTheRecordedRequestsAndEndsTheLinkWhereItFailed)
{
    // The second request gets no answer: its read times out, and the next read finds the link
    // failed.
    const recording recorded = Recorded({Opened(0), Wrote(10 * MS, 8), ReadOne(15 * MS, 0, 8), Wrote(20 * MS, 0xC1),
                                         ReadNothing(220 * MS, EReportRead::TimedOut),
                                         ReadNothing(220 * MS, EReportRead::LinkFailed, 0)});
    CReplayController replay(recorded, EReplayPace::Fast);
    CVirtualClock clock;
    CSimulatedConnection connection(replay, clock);
    ASSERT_TRUE(connection.Open());
    report_payload request{5, 8};
    ASSERT_TRUE(connection.WriteReport(request));
    report_payload answer{};
    ASSERT_EQ(connection.ReadReport(answer), EReportRead::Received);
    EXPECT_EQ(answer[4], 8);
    request[1] = 0xC1;
    // Taken after the first exchange, so that only the time spent on the second request is
    // measured.
    const uint64_t sent = clock.NowMs();
    ASSERT_TRUE(connection.WriteReport(request));
    EXPECT_EQ(connection.ReadReport(answer), EReportRead::TimedOut);
    EXPECT_EQ(connection.ReadReport(answer), EReportRead::LinkFailed);
    // The 200 ms time-out plus the 20 ms gap, as in the last row of the timing table.
    EXPECT_EQ(clock.NowMs() - sent, 220u) << "the link ends after the time-out the updater saw, not before";
    EXPECT_FALSE(connection.IsOpen());
    // A link that fails where the recording failed counts as replayed exactly.
    EXPECT_TRUE(replay.Exact()) << replay.Verdict();
}

TEST(ReplayController, SaysHowTheUpdaterWentAnotherWay)
{
    // The line numbers 2 and 4 are made up here; the verdict on a differing second request quotes
    // the 4.
    const recording recorded = Recorded({Opened(0), Wrote(10 * MS, 8, 2), ReadOne(15 * MS, 0, 8),
                                         Wrote(20 * MS, 0xC1, 4), ReadOne(25 * MS, 0, 0xC1)});
    struct way_case {
        const char* name;
        std::vector<uint8_t> codes; // the requests the updater sends
        bool exact;
        std::string verdict;
    };
    const way_case cases[] = {
        {"as recorded", {8, 0xC1}, true, "the recording was replayed exactly: 2 requests, each as recorded"},
        {"stopped early", {8}, false, "the updater sent 1 of the 2 recorded requests, each as recorded, and stopped"},
        {"another request", {8, 0xC3}, false,
         "request 2 (line 4 of the recording) differs from the recorded one at frame byte 1 (report byte 2): "
         "recorded 0xc1, received 0xc3; nothing more was answered"},
        {"one request too many", {8, 0xC1, 7}, false,
         "request 3 came after the last recorded one (the recording has 2); nothing more was answered"},
    };
    for (const way_case& c : cases) {
        CReplayController replay(recorded, EReplayPace::Fast);
        CVirtualClock clock;
        CSimulatedConnection connection(replay, clock);
        ASSERT_TRUE(connection.Open());
        size_t answered = 0;
        for (const uint8_t code : c.codes) {
            const report_payload request{5, code};
            // The result is not checked, because some rows send a request the recording does not
            // have; the read below shows whether it was answered.
            connection.WriteReport(request);
            report_payload answer{};
            answered += connection.ReadReport(answer) == EReportRead::Received ? 1u : 0u;
        }
        EXPECT_EQ(replay.Exact(), c.exact) << c.name;
        // Compared as a prefix, so a verdict may go on after the expected text.
        EXPECT_EQ(replay.Verdict().substr(0, c.verdict.size()), c.verdict) << c.name;
        // Sending 8 and then 0xC3 gets one answer, for the request that matched; 8, 0xC1 and 7 get
        // two, the number of answers recorded.
        EXPECT_EQ(answered, std::min<size_t>(replay.MatchedRequests(), 2)) << c.name << ": nothing after a difference";
    }
}

} // namespace

} // namespace tavisk
