#pragma once
// The parts of the manual page tavisk-update(1) that the program's own tables give: its options,
// as the commands define them, and its exit codes. tavisk-update-manual writes them into the page.
#include <CLI/CLI.hpp>

#include <string>

namespace tavisk {

// The OPTIONS section's entries in roff: each option once, with its description and the
// commands that take it (an option whose description differs between commands, once per form).
std::string ManualOptions(const CLI::App& app);

// The EXIT STATUS section's entries in roff, one per exit code.
std::string ManualExitStatus();

// `text` as roff prints it literally: hyphens as \-, backslashes escaped, `words` in bold, no
// line taken for a request.
std::string RoffText(const std::string& text);

} // namespace tavisk
