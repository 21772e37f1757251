#pragma once
// The update's progress as JSON Lines: a "phase" event when a phase starts, "progress" events at
// most PROGRESS_EVENT_INTERVAL_MS apart (and at each phase's end). The console view it wraps keeps
// counting phases for the messages at the end, silently.
#include "cli/terminal/ConsoleView.h"
#include "hid/Clock.h"
#include "update/UpdateView.h"

#include <optional>
#include <ostream>

namespace tavisk {

constexpr uint64_t PROGRESS_EVENT_INTERVAL_MS = 250;

class CJsonView : public IUpdateView {
public:
    CJsonView(std::ostream& out, const IClock& clock, CConsoleView& counting)
        : m_Out(out), m_Clock(clock), m_Counting(counting)
    {
    }

    void OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total) override;

private:
    std::ostream& m_Out;
    const IClock& m_Clock;
    CConsoleView& m_Counting;
    std::optional<EUpdatePhase> m_Phase;
    uint64_t m_LastProgressMs = 0;
};

} // namespace tavisk
