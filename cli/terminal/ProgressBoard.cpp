/*
 * Lays out the states of several controllers as lines of text, and words their final outcomes.
 * FormatBoard first measures the name and phase columns over the rows, then tries the layouts from
 * fullest to barest until the running rows fit, and falls back to a single-spaced form with
 * shortened names. The same layout applies to the whole board, so one long running row can cost
 * the others their counts or bar. Nothing is kept between calls, so widths may change from one
 * redraw to the next.
 */
#include "cli/terminal/ProgressBoard.h"

#include "cli/terminal/BarText.h"
#include "cli/terminal/ConsoleView.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"

#include <algorithm>
#include <cstdio>

namespace tavisk {

namespace {

constexpr size_t MAX_NAME_COLUMNS = 32;
constexpr size_t MIN_NAME_COLUMNS = 6;
constexpr size_t WIDE_BAR = 30;
constexpr size_t NARROW_BAR = 10;

// The ways a row can be laid out, from the whole line to the barest.
struct layout {
    bool counts;
    size_t bar; // 0: none
};
// The order matters: FormatBoard takes the first that fits, and uses the first entry when there is
// no width limit.
constexpr layout LAYOUTS[] = {{true, WIDE_BAR}, {false, WIDE_BAR}, {false, NARROW_BAR}, {false, 0}};

std::string PadTo(std::string text, size_t columns)
{
    const size_t shown = DisplayColumns(text);
    if (shown < columns)
        text.append(columns - shown, ' ');
    return text;
}

uint64_t Percent(const board_row& row)
{
    // Capped at 100 in case done exceeds total; a total of 0 counts as complete and is never
    // divided by.
    return row.total == 0 ? 100 : std::min<uint64_t>(row.done * 100 / row.total, 100);
}

std::string PercentText(const board_row& row)
{
    char text[16];
    // Padded to three digits, so "  7%" and "100%" take the same four columns and the counts after
    // them stay aligned.
    std::snprintf(text, sizeof text, "%3llu%%", static_cast<unsigned long long>(Percent(row)));
    return text;
}

std::string Counts(const board_row& row)
{
    char text[64];
    if (row.phase == EUpdatePhase::Write)
        std::snprintf(text, sizeof text, "%.1f/%.1f KiB", static_cast<double>(row.done) / 1024.0,
                      static_cast<double>(row.total) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%llu/%llu", static_cast<unsigned long long>(row.done),
                      static_cast<unsigned long long>(row.total));
    return text;
}

std::string PhaseText(const board_row& row)
{
    return row.phase ? PhaseName(*row.phase) : Tr("starting");
}

// Everything after the name, for the layouts that keep the columns aligned.
std::string AlignedRest(const board_row& row, const layout& shape, size_t phaseColumns)
{
    // An outcome replaces phase, bar and counts, whatever progress the row had reached.
    if (!row.outcome.empty())
        return row.outcome;
    if (!row.phase)
        return PhaseText(row);
    std::string rest = PadTo(PhaseText(row), phaseColumns);
    if (shape.bar > 0)
        rest += BarText(Percent(row), shape.bar);
    rest += " " + PercentText(row);
    if (shape.counts)
        rest += "  " + Counts(row);
    return rest;
}

// The barest line: the name's end, the percentage and the phase (cut first), single-spaced.
std::string BareRest(const board_row& row)
{
    // These rows return from AlignedRest before the layout and the phase width are used, so the
    // values passed here have no effect.
    if (!row.outcome.empty() || !row.phase)
        return AlignedRest(row, LAYOUTS[0], 0);
    return PercentText(row) + " " + PhaseText(row);
}

} // namespace

std::vector<std::string> FormatBoard(const std::vector<board_row>& rows, int columns)
{
    size_t nameColumns = 0;
    // One very long name cannot widen the column past MAX_NAME_COLUMNS; TailColumns shortens it
    // when the line is built.
    for (const board_row& row : rows)
        nameColumns = std::max(nameColumns, std::min(DisplayColumns(row.controller), MAX_NAME_COLUMNS));
    // As wide as the longest phase shown now: the columns line up within each redraw.
    size_t phaseColumns = 0;
    // Finished rows and rows still starting are left out, as they show no phase column.
    for (const board_row& row : rows)
        if (row.outcome.empty() && row.phase)
            phaseColumns = std::max(phaseColumns, DisplayColumns(PhaseText(row)));

    const auto aligned = [&](const layout& shape) {
        std::vector<std::string> lines;
        for (const board_row& row : rows)
            lines.push_back(PadTo(TailColumns(row.controller, nameColumns), nameColumns) + "  " +
                            AlignedRest(row, shape, phaseColumns));
        return lines;
    };
    if (columns <= 0)
        return aligned(LAYOUTS[0]);
    const size_t limit = static_cast<size_t>(columns - 1);
    // The rows still running choose the layout; an outcome too long for the line is cut.
    for (const layout& shape : LAYOUTS) {
        // With 80 columns the limit is 79. Name 20, gap 2, "writing" 7, bar 33 and percentage 5
        // make 67; "  100.0/512.0 KiB" adds 17, giving 84, so the second layout is chosen.
        std::vector<std::string> lines = aligned(shape);
        bool fits = true;
        for (size_t i = 0; i < rows.size(); ++i) {
            // A finished row never counts against a layout: its outcome would be as long in the
            // next one, so trying further would only cost the running rows their bars.
            fits = fits && (!rows[i].outcome.empty() || DisplayColumns(lines[i]) <= limit);
            lines[i] = FitColumns(lines[i], limit);
        }
        if (fits)
            return lines;
    }
    // Too narrow for aligned columns: the names give way to what the rows show.
    size_t restColumns = 0;
    for (const board_row& row : rows)
        if (row.outcome.empty())
            restColumns = std::max(restColumns, DisplayColumns(BareRest(row)));
    // Names get what the widest running row leaves, but at least MIN_NAME_COLUMNS unless all are
    // shorter. With a limit of 39 and a rest of 12 that is 26 columns; with a limit of 15 it would
    // be 2, so 6 are used and FitColumns cuts the line's end. The comparison keeps the unsigned
    // subtraction from wrapping.
    const size_t bareName =
        std::min(nameColumns, std::max(MIN_NAME_COLUMNS, limit > restColumns + 1 ? limit - restColumns - 1 : 0));
    std::vector<std::string> lines;
    for (const board_row& row : rows)
        lines.push_back(
            FitColumns(PadTo(TailColumns(row.controller, bareName), bareName) + " " + BareRest(row), limit));
    return lines;
}

std::string ShortOutcome(EExitCode code, EUpdateMode mode)
{
    const char* reason = nullptr;
    switch (code) {
    case EExitCode::Success:
        // A dry run also ends in Success but has updated nothing, hence its own wording.
        return mode == EUpdateMode::DryRun ? Tr("ready: a real run would start") : Tr("updated");
    case EExitCode::Usage: reason = Tr("wrong command line"); break;
    case EExitCode::ImageRefused: reason = Tr("image refused"); break;
    case EExitCode::NoController: reason = Tr("not found"); break;
    case EExitCode::NotIdentified: reason = Tr("not identified"); break;
    case EExitCode::FlashLayout: reason = Tr("unusable flash layout"); break;
    case EExitCode::EraseFailed: reason = Tr("erase failed"); break;
    case EExitCode::WriteFailed: reason = Tr("write not acknowledged"); break;
    case EExitCode::VerifyFailed: reason = Tr("verify failed"); break;
    case EExitCode::HeadNotSaved: reason = Tr("commit not confirmed"); break;
    case EExitCode::HeadCommitUnknown: reason = Tr("commit unknown"); break;
    case EExitCode::OutOfStep: reason = Tr("answers out of step"); break;
    case EExitCode::OutOfStepAfterCommit: reason = Tr("answers out of step after the commit"); break;
    case EExitCode::ConnectionLost: reason = Tr("connection lost"); break;
    case EExitCode::LogUnwritable: reason = Tr("log not writable"); break;
    case EExitCode::ControllerBusy: reason = Tr("busy: another updater holds it"); break;
    case EExitCode::SeveralControllers:
    case EExitCode::SomeFailed: reason = ExitCodeName(code); break;
    case EExitCode::Interrupted: reason = Tr("interrupted"); break;
    }
    // A code the switch does not handle leaves reason null and is shown by its ExitCodeName.
    return TrFormat("failed: {}", reason != nullptr ? reason : ExitCodeName(code));
}

} // namespace tavisk
