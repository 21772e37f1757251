#pragma once
// Where tavisk-update writes its update logs when --log does not say: one new log per attempt,
// named by the local date and time, so that a retry never overwrites the log of a failure.
#include <ctime>
#include <filesystem>
#include <optional>

namespace tavisk {

// How many logs the default folder keeps: the newest, counting the one just created.
constexpr size_t KEPT_LOG_COUNT = 20;

// $XDG_STATE_HOME/tavisk-update, else ~/.local/state/tavisk-update, else the current directory.
std::filesystem::path DefaultLogDirectory();

// The name of an attempt's log started at local time `when`: "2026-12-14_09-53-45.txt", or with
// "_02", "_03"... before ".txt" for the second, third... attempt within that second.
std::string LogFileName(const std::tm& when, unsigned attempt);

// Claims a new, empty log file in `directory` for an attempt started at `when`: the first name
// that nobody has taken, created exclusively so that two updaters never share one. Nothing
// (errno set) when no file can be created there.
std::optional<std::filesystem::path> ClaimLogFile(const std::filesystem::path& directory, const std::tm& when);

// Removes the oldest logs named as LogFileName names them until `keep` remain; other files in
// the folder are left alone.
void PruneLogs(const std::filesystem::path& directory, size_t keep);

} // namespace tavisk
