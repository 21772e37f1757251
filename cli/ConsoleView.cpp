/*
 * Turns phase reports into console output in one of three styles: a bar redrawn in place, plain
 * lines, or nothing. OnPhase notes the first report of a phase and hands the numbers to DrawBar or
 * PrintLine. An open bar line ties the calls together: a change of phase or the success message
 * completes it first, while Finish ends it as it stands. Reports that come after the success
 * message are dropped.
 */
#include "cli/ConsoleView.h"

#include "cli/Utf8.h"

#include <cstdio>
#include <string>

namespace {

constexpr uint64_t REDRAW_INTERVAL_MS = 100;
constexpr int BAR_WIDTH = 30;

const char* PhaseName(EUpdatePhase phase)
{
    switch (phase) {
    case EUpdatePhase::TypeCheck: return "checking image";
    case EUpdatePhase::FlashInfo: return "reading flash layout";
    case EUpdatePhase::Erase: return "erasing";
    case EUpdatePhase::Write: return "writing";
    case EUpdatePhase::Verify: return "verifying";
    case EUpdatePhase::HeadCommit: return "committing";
    case EUpdatePhase::HeadVerify: return "verifying head";
    case EUpdatePhase::Finish: return "finishing";
    }
    return "";
}

// A phase with nothing to do counts as complete, which also avoids dividing by zero. The result
// rounds down, so 100 appears only once done reaches total.
uint64_t Percent(uint64_t done, uint64_t total)
{
    return total == 0 ? 100 : done * 100 / total;
}

std::string Kib(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
    return text;
}

} // namespace

// Minutes are not carried into hours: 3725 seconds gives "62:05".
std::string FormatDuration(uint64_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

CConsoleView::CConsoleView(std::ostream& out, EProgressStyle style, const IClock& clock,
                           const ILanguageSource& language)
    : m_Out(out), m_Style(style), m_Clock(clock), m_Language(language)
{
}

void CConsoleView::ShowSuccessMessage()
{
    if (m_Style == EProgressStyle::Quiet)
        return;
    CompletePhaseLine();
    m_Succeeded = true;
    m_Out << ToUtf8(SuccessMessageText(m_Language)) << '\n' << std::flush;
}

void CConsoleView::OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total)
{
    if (m_Style == EProgressStyle::Quiet || m_Succeeded)
        return;
    // The phase's numeric value picks one of the eight slots in m_PhaseSeen, so the array has to
    // grow with any phase numbered above 7.
    const auto index = static_cast<size_t>(phase);
    const bool firstOfPhase = !m_PhaseSeen[index];
    m_PhaseSeen[index] = true;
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
    // Passing the total as done shows 100% even if the last report was throttled or fell short.
    DrawBar(m_BarPhase, m_BarTotal, m_BarTotal, true);
    Finish();
}

void CConsoleView::DrawBar(EUpdatePhase phase, uint64_t done, uint64_t total, bool force)
{
    const uint64_t now = m_Clock.NowMs();
    const bool complete = done >= total;
    // Stored before the throttle below can return, so that CompletePhaseLine has the latest total.
    m_BarPhase = phase;
    m_BarTotal = total;
    if (!force && !complete && now - m_LastDrawMs < REDRAW_INTERVAL_MS)
        return;
    m_LastDrawMs = now;
    const uint64_t percent = Percent(done, total);
    const auto filled = static_cast<int>(percent * BAR_WIDTH / 100);
    std::string line = "\r" + std::string(PhaseName(phase));
    // The leading carriage return takes one of the 22 places, leaving 21 columns for the name.
    line.resize(22, ' ');
    line += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(BAR_WIDTH - filled), '.') + "] ";
    line += std::to_string(percent) + "%";
    if (phase == EUpdatePhase::Write) {
        line += "  " + Kib(done) + "/" + Kib(total) + " KiB";
        // Assumes the average speed so far holds: 25 of 100 bytes after 10000 ms gives 10000 * 75
        // / 25 / 1000 = 30, shown as "0:30 left".
        const uint64_t elapsed = now - m_WriteStartMs;
        if (done > 0 && !complete && elapsed > 0)
            line += "  " + FormatDuration(elapsed * (total - done) / done / 1000) + " left";
    } else {
        line += "  " + std::to_string(done) + "/" + std::to_string(total);
    }
    line += "\x1b[K"; // clear what a longer earlier line left behind
    m_Out << line << std::flush;
    m_BarOpen = true;
}

void CConsoleView::PrintLine(EUpdatePhase phase, uint64_t done, uint64_t total)
{
    // One line when a phase begins, and one per tenth of the write.
    const uint64_t percent = Percent(done, total);
    if (phase == EUpdatePhase::Write) {
        // At 37% the tenth is 30, so a line appears only if the last one was for 20 or less; it
        // still prints 37.
        const uint64_t tenth = percent / 10 * 10;
        if (done != 0 && tenth <= m_LastPercentLine)
            return;
        m_LastPercentLine = tenth;
        m_Out << "writing: " << percent << "% (" << done << "/" << total << " bytes)\n" << std::flush;
        return;
    }
    if (done != 0)
        return;
    m_Out << PhaseName(phase);
    if (total > 1)
        m_Out << " (" << total << (phase == EUpdatePhase::Erase ? " units" : " blocks") << ")";
    m_Out << "\n" << std::flush;
}

void CConsoleView::Finish()
{
    if (m_BarOpen) {
        m_Out << '\n' << std::flush;
        m_BarOpen = false;
    }
}
