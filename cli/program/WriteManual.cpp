// tavisk-update-manual TEMPLATE OUTPUT: the manual page with its OPTIONS and EXIT STATUS written
// from the program's own option and exit-code tables, in place of the template's marker lines.
#include "cli/program/CommandLine.h"
#include "cli/program/ManualPage.h"

#include <fstream>
#include <iostream>
#include <sstream>

using namespace tavisk;

// Exits 2 on a wrong argument count and 1 when the template cannot be read, a marker is missing or
// the output cannot be written, so a build step can stop on it.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tavisk-update-manual TEMPLATE OUTPUT\n";
        return 2;
    }
    CLI::App app{PROGRAM_DESCRIPTION, "tavisk-update"};
    app.set_version_flag("--version", "");
    command_line values;
    // Literal text where the updater passes its real log folder: the page must not depend on the
    // machine that writes it.
    DefineCommandLine(app, values, "$XDG_STATE_HOME/tavisk-update");
    const std::pair<std::string, std::string> parts[] = {
        {".\\\" tavisk-update-manual: OPTIONS", ManualOptions(app)},
        {".\\\" tavisk-update-manual: EXIT STATUS", ManualExitStatus()},
    };

    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "tavisk-update-manual: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream page;
    size_t replaced = 0;
    for (std::string line; std::getline(in, line);) {
        bool marker = false;
        // A marker counts only when it is the whole line, exactly as spelled above.
        for (const auto& [mark, roff] : parts)
            if (line == mark) {
                page << roff;
                marker = true;
                ++replaced;
            }
        if (!marker)
            page << line << "\n";
    }
    // Tested before OUTPUT is opened, because opening truncates it: a refused template leaves the
    // earlier page as it was.
    if (replaced != std::size(parts)) {
        std::cerr << "tavisk-update-manual: " << argv[1] << " lacks a marker line of OPTIONS or EXIT STATUS\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << page.str();
    return out.good() ? 0 : 1;
}
