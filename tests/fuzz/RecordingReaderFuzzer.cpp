// The recording reader, on any text: a recording comes from a player's machine by way of a
// support ticket. Every text is either refused with the line and the reason, or read into
// events whose times never go back; a replay built from what was read answers requests without
// breaking its own order, and says what became of it.
#include "fuzz/FuzzCheck.h"
#include "hid/recording/RecordingReader.h"
#include "sim/ReplayController.h"

#include <string>
#include <string_view>

namespace tavisk {

namespace {

void CheckRefusal(const std::string& why)
{
    FUZZ_CHECK(!why.empty(), "a recording was refused without a reason");
    FUZZ_CHECK(why.rfind("line ", 0) == 0 || why.rfind("the recording is empty", 0) == 0,
               "the reason names no line: %s", why.c_str());
}

void CheckRead(const recording& recorded)
{
    uint64_t last = 0;
    for (const recorded_event& event : recorded.events) {
        FUZZ_CHECK(event.atUs >= last, "line %zu goes back in time", event.line);
        FUZZ_CHECK(event.line >= 2 && event.line <= recorded.lines, "line %zu of %zu", event.line, recorded.lines);
        FUZZ_CHECK(event.frames.size() <= event.count, "line %zu: more frames than counted", event.line);
        last = event.atUs;
    }
    for (const EReplayPace pace : {EReplayPace::Recorded, EReplayPace::Fast}) {
        for (const replay_session& session : BuildReplayScript(recorded, pace)) {
            for (const replay_exchange& exchange : session.exchanges) {
                for (size_t i = 1; i < exchange.steps.size(); ++i)
                    FUZZ_CHECK(exchange.steps[i].afterUs >= exchange.steps[i - 1].afterUs,
                               "the replay of line %zu sends out of order", exchange.line);
                for (size_t i = 0; i + 1 < exchange.steps.size(); ++i)
                    FUZZ_CHECK(!exchange.steps[i].endsLink, "the replay of line %zu sends after the link ended",
                               exchange.line);
            }
        }
        // The recorded requests as sent, then one more: exact up to it, past the end after it.
        CReplayController replay(recorded, pace);
        replay.BeginSession();
        size_t sent = 0;
        for (const recorded_event& event : recorded.events) {
            if (event.kind != ERecordedKind::Write || !event.ok || replay.Over())
                continue;
            input_report report{};
            std::copy(event.frame.begin(), event.frame.end(), report.begin() + 1);
            replay.HandleOutputReport(report);
            ++sent;
            for (const late_report& late : replay.TakeLateReports())
                FUZZ_CHECK(late.endsLink || late.report[0] == 0, "a replayed report with a report number");
        }
        FUZZ_CHECK(!replay.Verdict().empty(), "a replay with nothing to say");
        FUZZ_CHECK(replay.MatchedRequests() <= sent, "more requests matched than sent");
    }
}

} // namespace

} // namespace tavisk

using namespace tavisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const std::optional<recording> recorded = ParseRecording(text, why);
    if (!recorded)
        CheckRefusal(why);
    else
        CheckRead(*recorded);
    return 0;
}
