/*
 * Reduces the result of an update to one exit code and gives that code a name, a description and a
 * closing log line. ExitCodeOf weighs the result's flags and outcome in a fixed order of
 * precedence. LogEndLine then looks up the code's name in the same table that ExitCodeTable hands
 * out, so the log and a printed list of codes use the same names.
 */
#include "update/UpdateEnding.h"

#include "hid/TextEncoding.h"

namespace tavisk {

namespace {

// Rows are found by their code and the number comes from the code itself, so reordering them
// changes the listing but no exit status. A new code needs a row here, or its name reads
// "unknown".
constexpr exit_code_row EXIT_CODES[] = {
    {EExitCode::Success, "success",
     "the firmware was written, verified and committed (verify: every block matches; --dry-run: a real run would "
     "start; list: a supported controller is attached)"},
    {EExitCode::Usage, "usage", "the command line was wrong, or --log names the image"},
    {EExitCode::ImageRefused, "image-refused",
     "the image file is missing, unreadable, too short, too large (over 256 MiB of firmware) or not for this "
     "controller"},
    {EExitCode::NoController, "no-controller", "no controller in update mode was found, or it could not be opened"},
    {EExitCode::NotIdentified, "not-identified", "the controller did not identify itself as a supported type"},
    {EExitCode::FlashLayout, "flash-layout", "the controller did not describe a usable flash layout"},
    {EExitCode::EraseFailed, "erase-failed", "erasing the controller's flash failed"},
    {EExitCode::WriteFailed, "write-failed", "writing the firmware was not acknowledged"},
    {EExitCode::VerifyFailed, "verify-failed", "a block read back differs from the image, or was not read back"},
    {EExitCode::HeadNotSaved, "head-not-saved", "the controller did not confirm committing the new firmware"},
    {EExitCode::ConnectionLost, "connection-lost", "the connection to the controller was lost"},
    {EExitCode::LogUnwritable, "log-unwritable", "the update log could not be created"},
    {EExitCode::SeveralControllers, "several-controllers", "more than one controller is attached; choose one with --path (or update them all with --all); or, with "
     "--all, the system does not tell which controller each of several interfaces belongs to"},
    {EExitCode::SomeFailed, "some-failed",
     "several controllers: at least one was not updated (the summary gives each one's outcome)"},
    {EExitCode::HeadCommitUnknown, "head-commit-unknown",
     "it is unknown whether the controller committed the new firmware: answers out of step came instead of its "
     "answer"},
    {EExitCode::ControllerBusy, "controller-busy", "another updater holds the controller; nothing was sent to it"},
    {EExitCode::OutOfStep, "out-of-step",
     "the controller's answers came out of step (an answer came that no request was waiting for), so they could "
     "not be trusted; nothing was committed (verify: it could not tell whether the controller holds the image)"},
    {EExitCode::OutOfStepAfterCommit, "out-of-step-after-commit",
     "the new firmware was committed, but answers came out of step after the commit, so its check cannot be "
     "trusted: update again"},
    {EExitCode::Interrupted, "interrupted", "interrupted (Ctrl-C, SIGTERM or SIGHUP) while waiting for the controller or before the update could "
     "finish; the message says what state the controller is in"},
};

// How much of a controller's name the end line keeps.
constexpr size_t MAX_LOGGED_DEVICE_LENGTH = 256;

// Widens char by char without decoding, which is right only for ASCII: the code names and decimal
// digits. A device name goes through ToUtf16 instead.
std::u16string Ascii16(std::string_view text)
{
    return {text.begin(), text.end()};
}

} // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const exit_code_row> ExitCodeTable()
{
    return EXIT_CODES;
}

const char* ExitCodeName(EExitCode code)
{
    for (const exit_code_row& row : EXIT_CODES)
        if (row.code == code)
            return row.name;
    return "unknown";
}

// The order of the tests is the precedence when several things are true of one result. Success and
// an interruption stand whatever else was recorded, then a lost connection outranks the step it
// broke: a WriteFailed with linkLost set ends as ConnectionLost, not WriteFailed.
EExitCode ExitCodeOf(const update_result& result)
{
    if (result.outcome == EUpdateOutcome::Success)
        return EExitCode::Success;
    if (result.outcome == EUpdateOutcome::Interrupted)
        return EExitCode::Interrupted;
    if (result.linkLost)
        return EExitCode::ConnectionLost;
    // A recorded erase failure is reported ahead of what followed from it: a VerifyMismatch after
    // one ends as EraseFailed. An image that could not be read is the exception and stays
    // ImageRefused, since the file and not the flash ended the run.
    if (result.eraseFailedAt && result.outcome != EUpdateOutcome::ImageReadFailed)
        return EExitCode::EraseFailed;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new outcome. Success and Interrupted have returned above and are listed only to
    // complete the switch.
    switch (result.outcome) {
    case EUpdateOutcome::FlashInfoFailed:
    case EUpdateOutcome::BadFlashLayout:
    case EUpdateOutcome::LastBlockNotErasable:
        return EExitCode::FlashLayout;
    case EUpdateOutcome::TypeMismatch:
    case EUpdateOutcome::NoContent:
    case EUpdateOutcome::ImageNotOpen:
    case EUpdateOutcome::ImageReadFailed:
        return EExitCode::ImageRefused;
    case EUpdateOutcome::EraseFailed:
        return EExitCode::EraseFailed;
    case EUpdateOutcome::VerifyReadFailed:
    case EUpdateOutcome::VerifyMismatch:
        return EExitCode::VerifyFailed;
    case EUpdateOutcome::OutOfStep:
        return EExitCode::OutOfStep;
    case EUpdateOutcome::OutOfStepAfterCommit:
        return EExitCode::OutOfStepAfterCommit;
    case EUpdateOutcome::HeadNotSaved:
        return EExitCode::HeadNotSaved;
    case EUpdateOutcome::HeadCommitUnknown:
        return EExitCode::HeadCommitUnknown;
    case EUpdateOutcome::WriteFailed:
    case EUpdateOutcome::Success:
    case EUpdateOutcome::Interrupted:
        break;
    }
    // Reached by WriteFailed, and by an outcome that has no case above.
    return EExitCode::WriteFailed;
}

// Builds the line from the ending of the mode, the code's name, its number and, when one is given,
// the device.
std::u16string LogEndLine(EUpdateMode mode, EExitCode code, std::string_view device)
{
    // Any mode other than VerifyOnly and DryRun is told as an update.
    std::u16string line(mode == EUpdateMode::VerifyOnly ? END_OF_VERIFY
                        : mode == EUpdateMode::DryRun   ? END_OF_DRY_RUN
                                                        : END_OF_UPDATE);
    line += Ascii16(ExitCodeName(code));
    line += EXIT_CODE_FIELD;
    line += Ascii16(std::to_string(ToInt(code)));
    // Without a device the whole field is left out, label included.
    if (!device.empty()) {
        line += DEVICE_FIELD;
        // Cut before the conversion, so the limit counts chars of the name as given, not UTF-16
        // units: of 300 chars the first 256 are kept, and a shorter name is kept whole.
        line += ToUtf16(device.substr(0, MAX_LOGGED_DEVICE_LENGTH));
    }
    return line + u"\r\n";
}

} // namespace tavisk
