#pragma once
// A recording turned into what a replaying controller does: for each request the updater sent,
// the reports it then read (each at the time it can come without the updater seeing it earlier
// than it did) and where the link failed.
#include "hid/recording/RecordingReader.h"
#include "sim/VirtualController.h"

#include <cstdint>
#include <vector>

namespace tavisk {

enum class EReplayPace {
    Recorded, // each report comes when the updater received it
    Fast,     // each report comes as soon as the updater may see it: no wait but the time-outs it saw
};

// A report the updater found waiting that could not have come before a time-out (or a drop that
// found nothing) is sent this long after that moment, so that the replayed updater has seen
// the same nothing first (at most half the read time-out).
constexpr uint64_t REPLAY_AFTER_EMPTY_US = 20'000;
// A read that waited at least this long got its report as it came; a shorter wait tells nothing.
constexpr uint64_t REPLAY_WAITED_US = 500;

struct replay_step {
    uint64_t afterUs = 0; // since the request arrived (or the session began)
    input_report report{}; // report ID 0 and the frame
    bool endsLink = false; // instead of a report
};

struct replay_exchange {
    report_payload request{};
    size_t line = 0; // of the recording
    std::vector<replay_step> steps;
};

struct replay_session {
    std::vector<replay_step> atStart; // what the updater read before its first request
    std::vector<replay_exchange> exchanges;
};

// One session for each successful opening of the connection in the recording.
std::vector<replay_session> BuildReplayScript(const recording& recorded, EReplayPace pace);

} // namespace tavisk
