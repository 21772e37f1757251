#pragma once
// Every way tavisk-update can end, one exit code each (the table itself lives with the update's
// ending, shared with the windows). main() and the help text use it.
#include "update/UpdateEnding.h"

#include <cstddef>

namespace tavisk {

// The width every help text fits in, and the column where the exit codes' meanings start.
constexpr size_t HELP_COLUMNS = 80;
constexpr size_t EXIT_CODE_HELP_COLUMN = 7;

// The table as the help text shows it.
const char* ExitCodeHelp();

} // namespace tavisk
