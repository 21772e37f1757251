/*
 * Builds the exit code help from the table on the first call and keeps it in a static string, so
 * the returned pointer stays valid.
 */
#include "cli/messages/ExitCodes.h"

#include "cli/terminal/Utf8.h"

#include <string>

namespace tavisk {

const char* ExitCodeHelp()
{
    static const std::string help = [] {
        std::string text = "Exit codes:\n";
        for (const exit_code_row& row : ExitCodeTable())
            text += HangingText(std::to_string(static_cast<int>(row.code)), row.meaning, EXIT_CODE_HELP_COLUMN,
                                HELP_COLUMNS);
        return text;
    }();
    return help.c_str();
}

} // namespace tavisk
