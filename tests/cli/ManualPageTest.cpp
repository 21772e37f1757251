// The manual's OPTIONS and EXIT STATUS as the program's own tables give them, in valid roff.
#include "cli/program/CommandLine.h"
#include "cli/messages/ExitCodes.h"
#include "cli/program/ManualPage.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavisk {

namespace {

TEST(ManualPage, TextIsPrintedLiterallyByRoff)
{
    // Each hyphen becomes \-, backquotes become bold, and a backslash becomes \e. A dot or quote
    // that starts a line gets \& in front, because roff would read that line as a request; the dot
    // inside "a. b" stays as it is.
    const struct {
        std::string text;
        std::string roff;
    } cases[] = {
        {"--dry-run", "\\-\\-dry\\-run"},
        {"see `list`", "see \\fBlist\\fR"},
        {"C:\\path", "C:\\epath"},
        {".hidden\n'quoted", "\\&.hidden\n\\&'quoted"},
        {"a. b", "a. b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoffText(c.text), c.roff) << c.text;
}

TEST(ManualPage, EveryExitCodeHasItsEntry)
{
    const std::string roff = ManualExitStatus();
    for (const exit_code_row& row : ExitCodeTable()) {
        // The newline after the number ends the match, so an entry for 16 can't pass for a missing
        // entry for 1.
        const std::string head = ".TP\n.B " + std::to_string(ToInt(row.code)) + "\n";
        EXPECT_NE(roff.find(head), std::string::npos) << row.name;
    }
    EXPECT_NE(roff.find("SIGHUP"), std::string::npos) << "130 covers every way to interrupt: " << roff;
}

TEST(ManualPage, EveryOptionOfEveryCommandHasItsEntryWithItsCommands)
{
    CLI::App app{PROGRAM_DESCRIPTION, "tavisk-update"};
    command_line values;
    DefineCommandLine(app, values, "LOGS");
    const std::string roff = ManualOptions(app);
    // The lines that head an entry: the ones after .TP.
    std::vector<std::string> heads;
    // at + 4 skips ".TP\n", and the text up to the next newline is the head. The added space lets
    // a name at the very end of a head match too.
    for (size_t at = roff.find(".TP\n"); at != std::string::npos; at = roff.find(".TP\n", at + 1))
        heads.push_back(roff.substr(at + 4, roff.find('\n', at + 4) - at - 4) + " ");
    const auto headed = [&](const std::string& roffName) {
        // A name must be followed by a space or a quote, so a longer option that begins with the
        // same letters doesn't count as its entry.
        for (const std::string& head : heads)
            if (head.find(roffName + " ") != std::string::npos || head.find(roffName + "\"") != std::string::npos)
                return true;
        return false;
    };
    for (const CLI::App* command : app.get_subcommands({}))
        for (const CLI::Option* option : command->get_options()) {
            if (option->get_positional())
                continue;
            for (const std::string& name : option->get_lnames()) {
                // The name is escaped as RoffText would do it: dry-run is looked for as
                // \-\-dry\-run.
                std::string roffName = "\\-\\-";
                for (const char c : name)
                    roffName += c == '-' ? std::string("\\-") : std::string(1, c);
                EXPECT_TRUE(headed(roffName)) << command->get_name() << " " << name;
            }
        }
    // Each entry says which commands take it.
    EXPECT_NE(roff.find(".BI \\-\\-timeout \" SECONDS\"\n"), std::string::npos) << roff;
    EXPECT_NE(roff.find("Command: \\fBflash\\fR.\n"), std::string::npos) << roff;
    // The default log folder passed to DefineCommandLine must reach the manual's text.
    EXPECT_NE(roff.find("a new log per attempt in LOGS"), std::string::npos) << roff;
}

} // namespace

} // namespace tavisk
