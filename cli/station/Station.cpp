/*
 * Decides when an attempt starts and keeps the tally of how attempts ended. A slot exists from
 * plug-in until the controller has left and no attempt runs on it. Arrived and AttemptEnded return
 * true when the caller must start an attempt, and the slot is then already marked as updating. The
 * flags set by Left and Arrived during an attempt are settled in AttemptEnded.
 */
#include "cli/station/Station.h"

#include <algorithm>

namespace tavisk {

bool CStation::Arrived(const std::string& controller)
{
    const auto found = m_Slots.find(controller);
    if (found != m_Slots.end()) {
        slot& known = found->second;
        // Plugged in again while its attempt still runs: the new plug-in gets its own attempt
        // once this one has ended. Otherwise it never left: nothing new.
        if (known.updating && known.leftMeanwhile)
            known.backMeanwhile = true;
        return false;
    }
    // Seen while stopping it is not taken on: the next plug-in of a new station will be.
    if (m_Stopping)
        return false;
    m_Slots[controller].updating = true;
    return true;
}

bool CStation::Left(const std::string& controller)
{
    const auto found = m_Slots.find(controller);
    if (found == m_Slots.end())
        return false;
    slot& known = found->second;
    if (known.updating) {
        known.leftMeanwhile = true;
        // Only the last change counts: out, in and out again during one attempt ends as gone,
        // without a second attempt.
        known.backMeanwhile = false;
        return false;
    }
    m_Slots.erase(found);
    return true;
}

bool CStation::AttemptEnded(const std::string& controller, EExitCode code, uint64_t elapsedMs)
{
    if (code == EExitCode::Success)
        m_UpdateMs.push_back(elapsedMs);
    else if (code == EExitCode::Interrupted)
        ++m_Interrupted;
    else
        ++m_Failed;
    const auto found = m_Slots.find(controller);
    if (found == m_Slots.end())
        return false;
    slot& known = found->second;
    known.updating = false;
    if (known.backMeanwhile && !m_Stopping) {
        // A fresh slot drops both flags, or the old unplugging would erase it after the next
        // attempt.
        known = slot{};
        known.updating = true;
        return true;
    }
    if (known.leftMeanwhile)
        m_Slots.erase(found);
    return false;
}

bool CStation::Updating(const std::string& controller) const
{
    const auto found = m_Slots.find(controller);
    return found != m_Slots.end() && found->second.updating;
}

size_t CStation::Running() const
{
    return static_cast<size_t>(
        std::count_if(m_Slots.begin(), m_Slots.end(), [](const auto& entry) { return entry.second.updating; }));
}

station_summary CStation::Summary() const
{
    station_summary summary;
    summary.updated = m_UpdateMs.size();
    summary.failed = m_Failed;
    summary.interrupted = m_Interrupted;
    if (!m_UpdateMs.empty()) {
        std::vector<uint64_t> sorted = m_UpdateMs;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        // For 10, 20, 40 and 60 middle is 2, giving (20 + 40) / 2 = 30.
        summary.medianMs = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    return summary;
}

EExitCode CStation::ExitCode() const
{
    // Tested first, so an interruption outranks failures.
    if (m_Interrupted > 0)
        return EExitCode::Interrupted;
    if (m_Failed > 0)
        return EExitCode::SomeFailed;
    return EExitCode::Success;
}

} // namespace tavisk
