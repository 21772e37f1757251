#pragma once
// Every way tavisk-update can end, one exit code each. main() and the help text use this table.
#include <cstddef>
#include <span>

namespace tavisk {

enum class EExitCode : int {
    Success = 0,
    Usage = 2,
    ImageRefused = 3,
    NoController = 4,
    NotIdentified = 5,
    FlashLayout = 6,
    EraseFailed = 7,
    WriteFailed = 8,
    VerifyFailed = 9,
    HeadNotSaved = 10,
    ConnectionLost = 11,
    LogUnwritable = 12,
    SeveralControllers = 13,
    SomeFailed = 14,
    HeadCommitUnknown = 15,
    LedgerUnreadable = 19,
    Interrupted = 130,
};

struct exit_code_row {
    EExitCode code;
    const char* name; // the outcome as --json names it
    const char* meaning;
};

std::span<const exit_code_row> ExitCodeTable();

// "success", "verify-failed"...: the code's name in --json results.
const char* ExitCodeName(EExitCode code);

// The width every help text fits in, and the column where the exit codes' meanings start.
constexpr size_t HELP_COLUMNS = 80;
constexpr size_t EXIT_CODE_HELP_COLUMN = 7;

// The table as the help text shows it.
const char* ExitCodeHelp();

inline int ToInt(EExitCode code)
{
    return static_cast<int>(code);
}

} // namespace tavisk
