/*
 * Turns the parser's option definitions and the exit code table into roff text for the manual
 * page. ManualOptions collects the program's own options first and then those of each command,
 * merging equal ones; it writes the entries afterwards, since an option's list of commands is
 * complete only once the last command has been read. Descriptions and meanings pass through
 * Sentence and then RoffText, while option heads are roff already and go out as they are.
 */
#include "cli/program/ManualPage.h"

#include "cli/messages/ExitCodes.h"

#include <cctype>
#include <vector>

namespace tavisk {

namespace {

// An option as the manual heads its entry: ".BI \-\-log " FILE"", ".BR \-q ", " \-\-quiet".
std::string OptionHead(const CLI::Option& option)
{
    std::vector<std::string> names;
    for (const std::string& name : option.get_snames())
        names.push_back("-" + name);
    for (const std::string& name : option.get_lnames())
        names.push_back("--" + name);
    // A flag has no value, and so no type name.
    const std::string value = option.get_type_name();
    if (names.size() == 1)
        return value.empty() ? ".B " + RoffText(names.front()) : ".BI " + RoffText(names.front()) + " \" " + value + "\"";
    // .BR alternates bold and roman arguments, so the names come out bold and the commas between
    // them roman. The value carries its own font escapes, as this alternation has no italic.
    std::string head = ".BR";
    for (size_t i = 0; i < names.size(); ++i)
        head += (i == 0 ? " " : " \", \" ") + RoffText(names[i]);
    if (!value.empty())
        head += " \" \\fI" + value + "\\fR\"";
    return head;
}

struct manual_option {
    std::string head;
    std::string description;
    std::vector<std::string> commands;
    bool everywhere = false; // the program's own option: every command takes it too
};

void Collect(const CLI::App& command, const std::string& commandName, std::vector<manual_option>& options)
{
    for (const CLI::Option* option : command.get_options()) {
        if (option->get_positional())
            continue;
        const std::string head = OptionHead(*option);
        manual_option* same = nullptr;
        // Head and description must both match: --json gets one entry for five commands and a
        // second for history, whose text differs.
        for (manual_option& known : options)
            if (known.head == head && known.description == option->get_description())
                same = &known;
        if (same == nullptr) {
            options.push_back({head, option->get_description(), {}});
            // Taken after push_back, which may move the elements, and not used beyond this round.
            same = &options.back();
        }
        if (commandName.empty())
            same->everywhere = true;
        else
            same->commands.push_back(commandName);
    }
}

// "a run would start" -> "A run would start.": a table's phrase as a sentence.
std::string Sentence(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

} // namespace

std::string RoffText(const std::string& text)
{
    std::string roff;
    // Flips at each backquote, so `list` becomes \fBlist\fR.
    bool bold = false;
    for (const char c : text) {
        if (c == '\\')
            roff += "\\e";
        else if (c == '-')
            roff += "\\-";
        else if (c == '`')
            roff += (bold = !bold) ? "\\fB" : "\\fR";
        else if (c == '\n')
            roff += "\n";
        else
            roff += c;
    }
    // A line that starts with a dot or an apostrophe would be read as a request.
    std::string safe;
    // Callers put the text right after a newline, so its first character counts as a line start
    // too.
    bool lineStart = true;
    for (const char c : roff) {
        if (lineStart && (c == '.' || c == '\''))
            safe += "\\&";
        safe += c;
        lineStart = c == '\n';
    }
    return safe;
}

std::string ManualOptions(const CLI::App& app)
{
    std::vector<manual_option> options;
    Collect(app, "", options);
    // The empty filter selects the commands as defined; get_subcommands() without an argument
    // gives those parsed, which is none before a parse.
    for (const CLI::App* command : app.get_subcommands({}))
        Collect(*command, command->get_name(), options);
    std::string roff;
    for (const manual_option& option : options) {
        roff += ".TP\n" + option.head + "\n" + RoffText(Sentence(option.description)) + "\n";
        // An option the program itself has, such as --help, gets no list of commands, although
        // Collect gathered their names too.
        if (option.everywhere || option.commands.empty())
            continue;
        std::string commands;
        // Two names join as "a and b", three as "a, b and c".
        for (size_t i = 0; i < option.commands.size(); ++i)
            commands += (i == 0 ? "" : i + 1 == option.commands.size() ? " and " : ", ") +
                        ("\\fB" + option.commands[i] + "\\fR");
        roff += ".br\n" + std::string(option.commands.size() == 1 ? "Command: " : "Commands: ") + commands + ".\n";
    }
    return roff;
}

std::string ManualExitStatus()
{
    std::string roff;
    for (const exit_code_row& row : ExitCodeTable())
        roff += ".TP\n.B " + std::to_string(ToInt(row.code)) + "\n" + RoffText(Sentence(row.meaning)) + "\n";
    return roff;
}

} // namespace tavisk
