#pragma once
// The station's bookkeeping as plain logic: which controllers are plugged in, which are being
// updated, which wait to be unplugged, and what the attempts came to. A controller is updated
// once per plug-in: one that stays plugged in after its update, succeeded or failed, is not
// updated again until it has been unplugged and plugged in again. Threads, watching and drawing
// are the caller's; every call here is made on one thread.
#include "cli/messages/ExitCodes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

struct station_summary {
    size_t updated = 0;
    size_t failed = 0;
    size_t interrupted = 0;
    // The median time of the updates that succeeded; none before the first.
    std::optional<uint64_t> medianMs;
};

class CStation {
public:
    // A controller was plugged in: true when an attempt should start on it now.
    bool Arrived(const std::string& controller);
    // A controller was unplugged: true when the station forgets it (its row can go); a
    // controller being updated is forgotten once its attempt has ended.
    bool Left(const std::string& controller);
    // An attempt ended with `code` after `elapsedMs`: true when another should start at once
    // (the controller was unplugged and plugged in again while it ran).
    bool AttemptEnded(const std::string& controller, EExitCode code, uint64_t elapsedMs);
    // Ctrl-C: no attempt starts from now on; those running end as they end.
    void Stop() { m_Stopping = true; }

    bool Stopping() const { return m_Stopping; }
    bool Updating(const std::string& controller) const;
    // Plugged in as far as the station knows: being updated, or waiting to be unplugged.
    bool Known(const std::string& controller) const { return m_Slots.count(controller) != 0; }
    // Controllers being updated now.
    size_t Running() const;
    // Updated, failed, waiting to be unplugged: the controllers plugged in now, as far as known.
    size_t Plugged() const { return m_Slots.size(); }

    station_summary Summary() const;
    // Success when every attempt succeeded (none at all included); Interrupted when one was
    // interrupted; SomeFailed otherwise.
    EExitCode ExitCode() const;

private:
    struct slot {
        bool updating = false;
        bool leftMeanwhile = false;     // unplugged while its attempt ran
        bool backMeanwhile = false;     // and plugged in again after that
    };

    std::map<std::string, slot> m_Slots;
    std::vector<uint64_t> m_UpdateMs;
    size_t m_Failed = 0;
    size_t m_Interrupted = 0;
    bool m_Stopping = false;
};

} // namespace tavisk
