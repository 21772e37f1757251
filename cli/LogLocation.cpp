#include "cli/LogLocation.h"

#include <cstdlib>

std::filesystem::path DefaultLogFile()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/')
        return std::filesystem::path(state) / "tavisk-update" / "1.txt";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".local" / "state" / "tavisk-update" / "1.txt";
    return "1.txt";
}
