#pragma once
// How an update attempt ended, the same for every front end: its exit code and the name --json
// gives it, the code an update's result comes to, and the line every update log ends with. The
// command line exits with the code; both windows write the same last line to their logs.
#include "update/UpdateProcedure.h"

#include <span>
#include <string>
#include <string_view>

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
    ControllerBusy = 16,
    OutOfStep = 17,
    OutOfStepAfterCommit = 18,
    Interrupted = 130,
};

struct exit_code_row {
    EExitCode code;
    const char* name; // the outcome as --json names it
    const char* meaning;
};

std::span<const exit_code_row> ExitCodeTable();

// "success", "verify-failed"...: the code's name in --json results and in the log's last line.
const char* ExitCodeName(EExitCode code);

inline int ToInt(EExitCode code)
{
    return static_cast<int>(code);
}

// The code a run of the update procedure comes to. A lost connection outranks what the
// procedure saw of it (a write or a read that failed).
EExitCode ExitCodeOf(const update_result& result);

// The line every log ends with, whatever ended the attempt: the kind of run ("升级结束" an
// update, "校验结束" a verify, "试运行结束" a dry run), the outcome as --json names it, the exit
// code in decimal as the shell shows it, and the controller when known:
// "升级结束:no-controller---exitCode:4---device:tcp:127.0.0.1:5555\r\n".
std::u16string LogEndLine(EUpdateMode mode, EExitCode code, std::string_view device);

// The parts of the end line, for reading it back.
inline constexpr std::u16string_view END_OF_UPDATE = u"升级结束:";
inline constexpr std::u16string_view END_OF_VERIFY = u"校验结束:";
inline constexpr std::u16string_view END_OF_DRY_RUN = u"试运行结束:";
inline constexpr std::u16string_view EXIT_CODE_FIELD = u"---exitCode:";
inline constexpr std::u16string_view DEVICE_FIELD = u"---device:";

} // namespace tavisk
