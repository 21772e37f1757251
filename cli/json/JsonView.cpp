/*
 * Passes each progress call to the wrapped view, then decides whether it is worth an event of its
 * own.
 */
#include "cli/json/JsonView.h"

#include "cli/json/JsonLines.h"

namespace tavisk {

void CJsonView::OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total)
{
    m_Counting.OnPhase(phase, done, total);
    const uint64_t now = m_Clock.NowMs();
    if (m_Phase != phase) {
        m_Phase = phase;
        WriteJsonLine(m_Out, {{"event", "phase"}, {"phase", PhaseKey(phase)}, {"total", total}});
        m_LastProgressMs = now;
        // A phase that arrives already complete goes on to write its closing progress event too.
        if (done != total)
            return;
    }
    // With the phase event at 0 ms, a call at 100 ms is dropped and one at 260 ms is written.
    if (done != total && now - m_LastProgressMs < PROGRESS_EVENT_INTERVAL_MS)
        return;
    m_LastProgressMs = now;
    WriteJsonLine(m_Out, {{"event", "progress"}, {"phase", PhaseKey(phase)}, {"done", done}, {"total", total}});
}

} // namespace tavisk
