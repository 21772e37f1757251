/*
 * Keeps the meaning of the exit codes in a single table and offers it in two forms: as a span of
 * rows for code that walks them, and as ready-made help text built from the same rows.
 */
#include "cli/ExitCodes.h"

#include <string>

namespace {

// The order of the rows is the order in which the help lists them.
constexpr exit_code_row EXIT_CODES[] = {
    {EExitCode::Success, "the firmware was written, verified and committed"},
    {EExitCode::Usage, "the command line was wrong, or --log names the image"},
    {EExitCode::ImageRefused, "the image file is missing, unreadable, too short or not for this controller"},
    {EExitCode::NoController, "no controller in update mode was found, or it could not be opened"},
    {EExitCode::NotIdentified, "the controller did not identify itself as a supported type"},
    {EExitCode::FlashLayout, "the controller did not describe a usable flash layout"},
    {EExitCode::EraseFailed, "erasing the controller's flash failed"},
    {EExitCode::WriteFailed, "writing the firmware was not acknowledged"},
    {EExitCode::VerifyFailed, "a block read back differs from the image, or was not read back"},
    {EExitCode::HeadNotSaved, "the controller did not confirm committing the new firmware"},
    {EExitCode::ConnectionLost, "the connection to the controller was lost"},
    {EExitCode::LogUnwritable, "the update log could not be created"},
    {EExitCode::SeveralControllers, "more than one controller is attached; choose one with --path"},
    {EExitCode::Interrupted, "interrupted (Ctrl-C or SIGTERM); the message says what state the controller is in"},
};

} // namespace

std::span<const exit_code_row> ExitCodeTable()
{
    return EXIT_CODES;
}

const char* ExitCodeHelp()
{
    // Built on the first call and kept until the program ends, so the returned pointer stays valid
    // and callers must not free it.
    static const std::string help = [] {
        std::string text = "Exit codes:\n";
        for (const exit_code_row& row : EXIT_CODES) {
            // Pads the number to five columns: one digit gets four spaces, two digits get three.
            std::string code = std::to_string(static_cast<int>(row.code));
            text += "  " + code + std::string(5 - code.size(), ' ') + row.meaning + "\n";
        }
        return text;
    }();
    return help.c_str();
}
