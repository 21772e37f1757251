#pragma once
// Several controllers on a terminal: one progress line per controller, all fitted to the
// terminal's width together so that their columns line up. States in, lines out: drawing them
// is CLiveBoard's job.
#include "cli/messages/ExitCodes.h"
#include "update/UpdateProcedure.h"
#include "update/UpdateView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

struct board_row {
    std::string controller;
    std::optional<EUpdatePhase> phase; // none until the update reports its first phase
    uint64_t done = 0;
    uint64_t total = 0;
    std::string outcome; // once finished: "updated", "failed: connection lost"...; empty while running
};

// One line per row, each at most `columns` - 1 wide (the last column would make some terminals
// wrap). On a narrow terminal the counts go first, then the bar shrinks and goes, then the
// controller's name is cut from its front (its end tells controllers apart). `columns` 0: no
// limit.
std::vector<std::string> FormatBoard(const std::vector<board_row>& rows, int columns);

// What a finished row shows: "updated", or "failed: " and the reason in a few words.
std::string ShortOutcome(EExitCode code, EUpdateMode mode);

} // namespace tavisk
