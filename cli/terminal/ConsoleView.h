#pragma once
// The update's progress on a console: a redrawn bar on a terminal, plain lines otherwise,
// nothing when quiet. Errors are not its business: main() prints those.
#include "update/Texts.h"
#include "hid/Clock.h"
#include "update/UpdateView.h"

#include <functional>
#include <optional>
#include <utility>
#include <ostream>
#include <string>

namespace tavisk {

enum class EProgressStyle { Bar, Lines, Quiet };

class CConsoleView : public IUpdateView {
public:
    // `columns` gives the terminal's width at each redraw (it may change); none or 0: no limit.
    CConsoleView(std::ostream& out, EProgressStyle style, const IClock& clock, const ILanguageSource& language,
                 std::function<int()> columns = {});

    void OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total) override;
    // A committed update (one that reached its finish) shows the success message; every other
    // ending is worded by the command that ran it.
    void OnOutcome(EUpdateOutcome outcome) override;

    // Every phase report passed on as well (the board of several controllers draws them).
    void ForwardPhasesTo(std::function<void(EUpdatePhase, uint64_t, uint64_t)> listener)
    {
        m_Listener = std::move(listener);
    }

    // Ends a bar line that is still open, so that the next message starts on its own line.
    void Finish();

    // Whether the update got as far as `phase`, and the count that phase showed (quiet or not).
    bool Reached(EUpdatePhase phase) const { return m_PhaseSeen[static_cast<size_t>(phase)]; }
    uint64_t PhaseTotal(EUpdatePhase phase) const { return m_PhaseTotal[static_cast<size_t>(phase)]; }

private:
    void DrawBar(EUpdatePhase phase, uint64_t done, uint64_t total, bool force);
    // A phase that ends shows as complete on its own line.
    void CompletePhaseLine();
    void PrintLine(EUpdatePhase phase, uint64_t done, uint64_t total);

    std::ostream& m_Out;
    EProgressStyle m_Style;
    const IClock& m_Clock;
    const ILanguageSource& m_Language;
    std::function<int()> m_Columns;
    std::function<void(EUpdatePhase, uint64_t, uint64_t)> m_Listener;
    bool m_PhaseSeen[8] = {};
    uint64_t m_PhaseTotal[8] = {};
    bool m_BarOpen = false;
    bool m_Succeeded = false;
    EUpdatePhase m_BarPhase = EUpdatePhase::TypeCheck;
    uint64_t m_BarTotal = 0;
    uint64_t m_LastDrawMs = 0;
    uint64_t m_WriteStartMs = 0;
    uint64_t m_LastPercentLine = 0;
};

// What one redraw of the bar shows.
struct bar_state {
    EUpdatePhase phase = EUpdatePhase::Write;
    uint64_t done = 0;
    uint64_t total = 0;
    std::optional<uint64_t> secondsLeft; // only while writing, once it can be estimated
};

// The bar's text, at most `columns` - 1 wide (the last column would make some terminals wrap);
// on a narrow terminal the time left goes first, then the counts, then the bar shrinks.
// `columns` 0: the whole line.
std::string FormatBarLine(const bar_state& state, int columns);

// "writing", "verifying head"...: a phase as the progress shows it, in the chosen language.
const char* PhaseName(EUpdatePhase phase);

// "1:05" for 65 seconds.
std::string FormatDuration(uint64_t seconds);

} // namespace tavisk
