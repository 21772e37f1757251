#pragma once
// --help and --version, answered before Qt starts: they need no display, print on standard
// output and open no window. Every other argument is left to Qt (-platform, -display...).
#include "update/Texts.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>

namespace tavisk {

struct desktop_program_name {
    // As it is invoked: "tavisk-update-desktop".
    const char* executable;
    // More usage, each language's, for a program that needs more to run (the emulated build's
    // TAVISK_DEVICE); may be null.
    const char* moreUsageEnglish = nullptr;
    const char* moreUsageChinese = nullptr;
};

// The program's exit code when `arguments` (argv without argv[0]) ask for the help or the
// version, which have then been written to `out`; nothing when the window is to open.
std::optional<int> AnswerInformationRequest(std::span<char* const> arguments, const desktop_program_name& name,
                                            const ILanguageSource& language, std::ostream& out);

} // namespace tavisk
