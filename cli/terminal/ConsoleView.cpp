/*
 * Draws the progress of one update on an output stream. OnPhase records each report, passes it to
 * the listener, then redraws a bar in place or prints plain lines, according to the style. DrawBar
 * remembers the phase and total it was last given, which lets CompletePhaseLine finish that line
 * when the next phase or a successful outcome arrives. FormatBarLine keeps no state: it turns a
 * bar_state and a width into text, choosing the fullest layout that fits.
 */
#include "cli/terminal/ConsoleView.h"

#include "cli/terminal/BarText.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"
#include "hid/TextEncoding.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

namespace tavisk {

namespace {

constexpr uint64_t REDRAW_INTERVAL_MS = 100;
constexpr size_t BAR_WIDTH = 30;
constexpr size_t NARROW_BAR_WIDTH = 10;
constexpr size_t NAME_WIDTH = 22;

} // namespace

const char* PhaseName(EUpdatePhase phase)
{
    switch (phase) {
    case EUpdatePhase::TypeCheck: return Tr("checking image");
    case EUpdatePhase::FlashInfo: return Tr("reading flash layout");
    case EUpdatePhase::Erase: return Tr("erasing");
    case EUpdatePhase::Write: return Tr("writing");
    case EUpdatePhase::Verify: return Tr("verifying");
    case EUpdatePhase::HeadCommit: return Tr("committing");
    case EUpdatePhase::HeadVerify: return Tr("verifying head");
    case EUpdatePhase::Finish: return Tr("finishing");
    }
    // Reached for a value outside the enumerators; it must not be null, because FormatBarLine
    // builds a std::string from the result.
    return "";
}

namespace {

uint64_t Percent(uint64_t done, uint64_t total)
{
    // A phase with nothing to count is complete, which also avoids dividing by zero. Multiplying
    // first keeps the precision: 512 of 2048 gives 25.
    return total == 0 ? 100 : done * 100 / total;
}

std::string Kib(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
    return text;
}

} // namespace

std::string FormatBarLine(const bar_state& state, int columns)
{
    const uint64_t percent = Percent(state.done, state.total);
    const std::string name = PhaseName(state.phase);
    std::string counts;
    if (state.phase == EUpdatePhase::Write)
        counts = "  " + Kib(state.done) + "/" + Kib(state.total) + " KiB";
    else
        counts = "  " + std::to_string(state.done) + "/" + std::to_string(state.total);
    const std::string left = state.secondsLeft ? "  " + TrFormat("{} left", FormatDuration(*state.secondsLeft)) : "";

    const auto compose = [&](size_t nameWidth, size_t barWidth, bool withCounts, bool withLeft) {
        std::string line = name;
        // Padding counts display columns, not bytes, since a translated name may take more bytes
        // than columns. The test also keeps the unsigned subtraction from wrapping on a long name.
        if (const size_t shown = DisplayColumns(name); shown < nameWidth)
            line.append(nameWidth - shown, ' ');
        if (barWidth > 0)
            line += BarText(percent, barWidth);
        line += " " + std::to_string(percent) + "%";
        if (withCounts)
            line += counts;
        if (withLeft)
            line += left;
        return line;
    };
    if (columns <= 0)
        return compose(NAME_WIDTH, BAR_WIDTH, true, true);
    const size_t limit = static_cast<size_t>(columns - 1);
    // From the whole line to the barest, the first that fits.
    const std::string candidates[] = {
        compose(NAME_WIDTH, BAR_WIDTH, true, true),
        compose(NAME_WIDTH, BAR_WIDTH, true, false),
        compose(NAME_WIDTH, BAR_WIDTH, false, false),
        compose(0, BAR_WIDTH, false, false),
        compose(0, NARROW_BAR_WIDTH, false, false),
        compose(0, 0, false, false),
    };
    // With 80 columns the limit is 79. Name 22, bar 33 with its brackets and space, " 50%" 4 and "
    // 256.0/512.0 KiB" 17 make 76; "  0:12 left" would make it 87, so the second candidate is
    // taken.
    for (const std::string& line : candidates) {
        if (DisplayColumns(line) <= limit)
            return line;
    }
    return FitColumns(candidates[std::size(candidates) - 1], limit);
}

std::string FormatDuration(uint64_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

CConsoleView::CConsoleView(std::ostream& out, EProgressStyle style, const IClock& clock,
                           const ILanguageSource& language, std::function<int()> columns)
    : m_Out(out), m_Style(style), m_Clock(clock), m_Language(language), m_Columns(std::move(columns))
{
}

void CConsoleView::OnOutcome(EUpdateOutcome outcome)
{
    if (outcome != EUpdateOutcome::Success || !Reached(EUpdatePhase::Finish) || m_Style == EProgressStyle::Quiet)
        return;
    CompletePhaseLine();
    // From here on OnPhase draws nothing, so a late report cannot start a new bar under the
    // success message.
    m_Succeeded = true;
    m_Out << ToUtf8(SuccessMessageText(m_Language)) << '\n' << std::flush;
}

void CConsoleView::OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total)
{
    // The phase's value indexes both arrays of eight, so a phase added to the enum may need them
    // enlarged.
    const auto index = static_cast<size_t>(phase);
    const bool firstOfPhase = !m_PhaseSeen[index];
    m_PhaseSeen[index] = true;
    m_PhaseTotal[index] = total;
    // Called before the style is tested, so the listener gets its reports even from a quiet view.
    if (m_Listener)
        m_Listener(phase, done, total);
    if (m_Style == EProgressStyle::Quiet || m_Succeeded)
        return;
    if (phase == EUpdatePhase::Write && firstOfPhase)
        m_WriteStartMs = m_Clock.NowMs();
    if (m_Style == EProgressStyle::Bar) {
        if (m_BarOpen && phase != m_BarPhase)
            CompletePhaseLine();
        DrawBar(phase, done, total, firstOfPhase);
    } else
        PrintLine(phase, done, total);
}

void CConsoleView::CompletePhaseLine()
{
    if (!m_BarOpen)
        return;
    // Forced, because the phase's last reports may have been skipped by the redraw interval and
    // left the bar short of 100%.
    DrawBar(m_BarPhase, m_BarTotal, m_BarTotal, true);
    Finish();
}

void CConsoleView::DrawBar(EUpdatePhase phase, uint64_t done, uint64_t total, bool force)
{
    const uint64_t now = m_Clock.NowMs();
    const bool complete = done >= total;
    // Stored before the early return below, so that CompletePhaseLine knows the latest total even
    // when this report is not drawn.
    m_BarPhase = phase;
    m_BarTotal = total;
    if (!force && !complete && now - m_LastDrawMs < REDRAW_INTERVAL_MS)
        return;
    m_LastDrawMs = now;
    bar_state state{phase, done, total, std::nullopt};
    if (phase == EUpdatePhase::Write) {
        const uint64_t elapsed = now - m_WriteStartMs;
        // Assumes the average speed so far: 100 of 400 bytes in 2000 ms leaves 2000 * 300 / 100 /
        // 1000 = 6 seconds. The tests rule out a division by zero and an estimate of nothing.
        if (done > 0 && !complete && elapsed > 0)
            state.secondsLeft = elapsed * (total - done) / done / 1000;
    }
    std::string line = "\r" + FormatBarLine(state, m_Columns ? m_Columns() : 0);
    line += "\x1b[K"; // clear what a longer earlier line left behind
    m_Out << line << std::flush;
    m_BarOpen = true;
}

void CConsoleView::PrintLine(EUpdatePhase phase, uint64_t done, uint64_t total)
{
    // One line when a phase begins, and one per tenth of the write.
    const uint64_t percent = Percent(done, total);
    if (phase == EUpdatePhase::Write) {
        const uint64_t tenth = percent / 10 * 10;
        // The report with done 0 gets through as the starting line. After a line at 20%, a report
        // at 29% is dropped, while one at 37% has tenth 30 and prints "37%".
        if (done != 0 && tenth <= m_LastPercentLine)
            return;
        m_LastPercentLine = tenth;
        m_Out << TrFormat("writing: {}% ({}/{} bytes)", percent, done, total) << "\n" << std::flush;
        return;
    }
    // Other phases are announced by their report with done 0; later counts add no lines.
    if (done != 0)
        return;
    m_Out << PhaseName(phase);
    if (total > 1)
        m_Out << " " << (phase == EUpdatePhase::Erase ? TrFormat("({} units)", total) : TrFormat("({} blocks)", total));
    m_Out << "\n" << std::flush;
}

void CConsoleView::Finish()
{
    if (m_BarOpen) {
        m_Out << '\n' << std::flush;
        m_BarOpen = false;
    }
}

} // namespace tavisk
