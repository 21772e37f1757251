#pragma once
// tavisk-update's own update logs when --log does not say where: one new log per attempt, named
// by the local date and time, so that a retry never overwrites the log of a failure; the line
// each ends with; which of them the updater's folder keeps.
#include "cli/messages/ExitCodes.h"
#include "update/UpdateProcedure.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavisk {

// What the updater's own log folder keeps: the logs of the newest `attempts`, and besides them
// the log of the last successful update of each of the `successes` controllers updated most
// recently, all together at most `bytes`. (A log traces every frame: about 15 bytes of log per
// byte of firmware, some 4 MiB for a 256 KiB image.)
struct log_retention {
    size_t attempts;
    size_t successes;
    uintmax_t bytes;
};
inline constexpr log_retention KEPT_LOGS{20, 10, uintmax_t{64} << 20};

struct log_folder {
    std::filesystem::path path;
    // The updater's own folder: old logs are removed there (PruneLogs). Never so in the current
    // folder, which is the user's.
    bool own = false;
};

// $XDG_STATE_HOME/tavisk-update, else ~/.local/state/tavisk-update, both the updater's own; with
// neither, the current folder (as an absolute path, so that the user is told where).
log_folder DefaultLogFolder();
inline std::filesystem::path DefaultLogDirectory()
{
    return DefaultLogFolder().path;
}

// The name of an attempt's log started at local time `when`: "2026-12-14_09-53-45.txt", or with
// "_02", "_03"... before ".txt" for the second, third... attempt within that second.
std::string LogFileName(const std::tm& when, unsigned attempt);

// Claims a new, empty log file in `directory` for an attempt started at `when`: the first name
// that nobody has taken, created exclusively so that two updaters never share one. Nothing
// (errno set) when no file can be created there.
std::optional<std::filesystem::path> ClaimLogFile(const std::filesystem::path& directory, const std::tm& when);

// Whether `bytes`, the start of a file, is the start of an update log: the byte-order mark and
// "打开文件\r\n" in UTF-16LE, the first line every attempt writes.
bool IsUpdateLogStart(std::span<const uint8_t> bytes);

// In `directory`, which must be the updater's own, removes the update logs the rule `keep` does
// not keep. Only files this updater made are candidates: named as LogFileName names them and
// beginning as IsUpdateLogStart says; other files, links and folders are never touched. A log
// that an updater still holds open (this run's own) is kept, and counts as one of the newest.
// The last successes come first, then the newest attempts as many as fit within the size.
void PruneLogs(const std::filesystem::path& directory, const log_retention& keep = KEPT_LOGS);

} // namespace tavisk
