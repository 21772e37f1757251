/*
 * Chooses the log folder, names a log by its start time, claims a name nobody holds and deletes
 * the oldest logs. LogFileName and IsLogFileName describe the same format and have to change
 * together, because PruneLogs deletes by that format alone.
 */
#include "cli/LogLocation.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace tavisk {

namespace {

// Enough for several attempts a second; past it the attempt has no log of its own.
constexpr unsigned MAX_ATTEMPTS_PER_SECOND = 99;

// "2026-12-14_09-53-45" followed by ".txt" or "_NN.txt".
bool IsLogFileName(const std::string& name)
{
    constexpr std::string_view SHAPE = "dddd-dd-dd_dd-dd-dd";
    // The shape has 19 characters, so a plain name has 23 and a numbered one 26. Fixing the length
    // first keeps the indexing below in bounds.
    const bool plain = name.size() == SHAPE.size() + 4;
    const bool numbered = name.size() == SHAPE.size() + 7;
    if (!plain && !numbered)
        return false;
    for (size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        // A 'd' in the shape stands for a digit; other characters must match exactly. Ranges are
        // not checked, so a month of 99 passes.
        if (SHAPE[i] == 'd' ? !digit : name[i] != SHAPE[i])
            return false;
    }
    std::string_view rest = std::string_view(name).substr(SHAPE.size());
    if (numbered) {
        if (rest[0] != '_' || !std::isdigit(static_cast<unsigned char>(rest[1])) ||
            !std::isdigit(static_cast<unsigned char>(rest[2])))
            return false;
        rest.remove_prefix(3);
    }
    return rest == ".txt";
}

} // namespace

std::filesystem::path DefaultLogDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative or empty value is passed over, so the folder does not depend on where the command
    // was started.
    if (state != nullptr && *state == '/')
        return std::filesystem::path(state) / "tavisk-update";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::filesystem::path(home) / ".local" / "state" / "tavisk-update";
    return ".";
}

std::string LogFileName(const std::tm& when, unsigned attempt)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &when);
    std::string name = stamp;
    if (attempt > 1) {
        char suffix[8];
        // Two digits keep the length IsLogFileName expects: attempt 2 gives "_02", attempt 99
        // gives "_99".
        std::snprintf(suffix, sizeof suffix, "_%02u", attempt % 100);
        name += suffix;
    }
    return name + ".txt";
}

std::optional<std::filesystem::path> ClaimLogFile(const std::filesystem::path& directory, const std::tm& when)
{
    for (unsigned attempt = 1; attempt <= MAX_ATTEMPTS_PER_SECOND; ++attempt) {
        const std::filesystem::path path = directory / LogFileName(when, attempt);
        // "x": created here or not at all, so that a name another attempt took is never reused.
        if (std::FILE* file = std::fopen(path.c_str(), "wx")) {
            std::fclose(file);
            return path;
        }
        // EEXIST means the name is taken and the next is tried. Another error, such as a missing
        // folder, would meet the other names too, so the search ends with errno telling why.
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

void PruneLogs(const std::filesystem::path& directory, size_t keep)
{
    std::error_code error;
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.is_regular_file(error) && IsLogFileName(entry.path().filename().string()))
            logs.push_back(entry.path());
    }
    if (logs.size() <= keep)
        return;
    // The names sort as the times they were made.
    std::sort(logs.begin(), logs.end());
    // With 22 logs and keep 20, i runs over 0 and 1, which removes the two oldest. Adding keep on
    // the left avoids an unsigned subtraction.
    for (size_t i = 0; i + keep < logs.size(); ++i)
        std::filesystem::remove(logs[i], error);
}

} // namespace tavisk
