#include "sim/ReplayScript.h"

#include "hid/ControllerConnection.h"

#include <algorithm>

namespace tavisk {

namespace {

// What the updater observed after one request, turned into steps as the events come.
class CStepTimer {
public:
    CStepTimer(std::vector<replay_step>& steps, uint64_t startUs, EReplayPace pace, uint32_t timeoutMs)
        : m_Steps(steps), m_StartUs(startUs), m_Pace(pace), m_TimeoutMs(timeoutMs)
    {
    }

    void SetTimeout(uint32_t ms) { m_TimeoutMs = ms; }
    bool Ended() const { return m_Ended; }

    // Nothing had come by this time (a read that timed out, a drop that found no more).
    void NothingBy(uint64_t atUs)
    {
        m_EmptyUs = Since(atUs);
        m_SawNothing = true;
    }

    void Report(const report_payload& frame, uint64_t atUs, uint64_t waitedUs)
    {
        if (m_Ended)
            return;
        replay_step step;
        step.afterUs = When(atUs, waitedUs);
        std::copy(frame.begin(), frame.end(), step.report.begin() + 1);
        m_Steps.push_back(step);
    }

    void LinkEnds(uint64_t atUs, uint64_t waitedUs)
    {
        if (m_Ended)
            return;
        replay_step step;
        step.afterUs = When(atUs, waitedUs);
        step.endsLink = true;
        m_Steps.push_back(step);
        m_Ended = true;
    }

private:
    uint64_t Since(uint64_t atUs) const { return atUs > m_StartUs ? atUs - m_StartUs : 0; }

    uint64_t When(uint64_t atUs, uint64_t waitedUs) const
    {
        // Only a read that waited shows when its report came; otherwise it had come before the
        // read began, at a time nothing tells, so it is sent as early as it may be.
        uint64_t when = m_Pace == EReplayPace::Recorded && waitedUs >= REPLAY_WAITED_US ? Since(atUs) : 0;
        if (m_SawNothing)
            when = std::max(when, m_EmptyUs + std::min<uint64_t>(REPLAY_AFTER_EMPTY_US, uint64_t{m_TimeoutMs} * 500));
        if (!m_Steps.empty())
            when = std::max(when, m_Steps.back().afterUs);
        return when;
    }

    std::vector<replay_step>& m_Steps;
    uint64_t m_StartUs;
    EReplayPace m_Pace;
    uint32_t m_TimeoutMs;
    uint64_t m_EmptyUs = 0;
    bool m_SawNothing = false;
    bool m_Ended = false;
};

} // namespace

std::vector<replay_session> BuildReplayScript(const recording& recorded, EReplayPace pace)
{
    std::vector<replay_session> sessions;
    std::optional<CStepTimer> timer;
    uint32_t timeoutMs = CONNECTION_OPEN_TIMEOUT_MS;
    for (const recorded_event& event : recorded.events) {
        switch (event.kind) {
        case ERecordedKind::Open:
            if (event.ok) {
                sessions.emplace_back();
                timeoutMs = CONNECTION_OPEN_TIMEOUT_MS;
                timer.emplace(sessions.back().atStart, event.atUs, pace, timeoutMs);
            }
            break;
        case ERecordedKind::Timeout:
            timeoutMs = event.timeoutMs;
            if (timer)
                timer->SetTimeout(timeoutMs);
            break;
        case ERecordedKind::Write:
            // Before any opening nothing reached a controller; after the link ended, nothing does.
            if (!timer || timer->Ended())
                break;
            if (!event.ok) {
                timer->LinkEnds(event.atUs, 0);
                break;
            }
            sessions.back().exchanges.push_back({event.frame, event.line, {}});
            timer.emplace(sessions.back().exchanges.back().steps, event.atUs, pace, timeoutMs);
            break;
        case ERecordedKind::Read:
            if (!timer)
                break;
            if (event.read == EReportRead::Received)
                timer->Report(event.frame, event.atUs, event.waitedUs);
            else if (event.read == EReportRead::TimedOut)
                timer->NothingBy(event.atUs);
            else
                timer->LinkEnds(event.atUs, event.waitedUs);
            break;
        case ERecordedKind::Discard:
            if (!timer)
                break;
            for (const report_payload& frame : event.frames)
                timer->Report(frame, event.atUs, 0);
            timer->NothingBy(event.atUs);
            break;
        case ERecordedKind::End:
            break;
        }
    }
    return sessions;
}

} // namespace tavisk
