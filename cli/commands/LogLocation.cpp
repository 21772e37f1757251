#include "cli/commands/LogLocation.h"

#include "update/ImagePreparation.h"
#include "update/UpdateLog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavisk {

namespace {

// Enough for several attempts a second; past it the attempt has no log of its own.
constexpr unsigned MAX_ATTEMPTS_PER_SECOND = 99;

// "2026-12-14_09-53-45" followed by ".txt" or "_NN.txt".
bool IsLogFileName(const std::string& name)
{
    constexpr std::string_view SHAPE = "dddd-dd-dd_dd-dd-dd";
    const bool plain = name.size() == SHAPE.size() + 4;
    const bool numbered = name.size() == SHAPE.size() + 7;
    if (!plain && !numbered)
        return false;
    for (size_t i = 0; i < SHAPE.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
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

// The end line is read from this much of the end of a log.
constexpr size_t END_LINE_BYTES = 2048;

std::u16string Ascii16(std::string_view text)
{
    return {text.begin(), text.end()};
}

std::vector<uint8_t> Utf16LeBytes(std::u16string_view text)
{
    std::vector<uint8_t> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFFu));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// A log in the folder as the pruning sees it.
struct found_log {
    std::filesystem::path path;
    uintmax_t size = 0;
    bool inUse = false;
    // The controller a successful update was for, when the log is one.
    std::optional<std::u16string> updated;
};

// The last line of a log, read from its end; empty when there is none.
std::u16string LastLine(int fd, uintmax_t size)
{
    const size_t length = static_cast<size_t>(std::min<uintmax_t>(size & ~uintmax_t{1}, END_LINE_BYTES));
    std::vector<uint8_t> bytes(length);
    if (::pread(fd, bytes.data(), length, static_cast<off_t>(size - length)) != static_cast<ssize_t>(length))
        return {};
    std::u16string text;
    for (size_t i = 0; i + 1 < length; i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (!text.ends_with(u"\r\n"))
        return {};
    text.resize(text.size() - 2);
    const size_t lineStart = text.rfind(u"\r\n");
    return lineStart == std::u16string::npos ? text : text.substr(lineStart + 2);
}

// The log at `path` when it is one this updater made; nothing for any other file.
std::optional<found_log> ReadLog(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<found_log> log;
    struct stat status {};
    std::array<uint8_t, 32> start{};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t got = regular ? ::pread(fd, start.data(), start.size(), 0) : -1;
    if (got > 0 && IsUpdateLogStart(std::span<const uint8_t>(start.data(), static_cast<size_t>(got)))) {
        log = found_log{path, static_cast<uintmax_t>(status.st_size), false, std::nullopt};
        // An updater holds its log locked while it writes it.
        log->inUse = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
        const std::u16string last = LastLine(fd, log->size);
        const std::u16string success = std::u16string(END_OF_UPDATE) + Ascii16(ExitCodeName(EExitCode::Success)) +
                                       std::u16string(EXIT_CODE_FIELD) + u"0";
        if (last.starts_with(success)) {
            const std::u16string_view rest = std::u16string_view(last).substr(success.size());
            if (rest.empty())
                log->updated = u"";
            else if (rest.starts_with(DEVICE_FIELD))
                log->updated = std::u16string(rest.substr(DEVICE_FIELD.size()));
        }
    }
    ::close(fd);
    return log;
}

} // namespace

log_folder DefaultLogFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && *state == '/')
        return {std::filesystem::path(state) / "tavisk-update", true};
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return {std::filesystem::path(home) / ".local" / "state" / "tavisk-update", true};
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return {error ? std::filesystem::path(".") : here, false};
}

std::string LogFileName(const std::tm& when, unsigned attempt)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &when);
    std::string name = stamp;
    if (attempt > 1) {
        char suffix[8];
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
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

bool IsUpdateLogStart(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> expected = Utf16LeBytes(std::u16string_view(&LOG_BYTE_ORDER_MARK, 1));
    const std::vector<uint8_t> first = Utf16LeBytes(LOG_OPENING_FILE);
    expected.insert(expected.end(), first.begin(), first.end());
    return bytes.size() >= expected.size() && std::equal(expected.begin(), expected.end(), bytes.begin());
}

void PruneLogs(const std::filesystem::path& directory, const log_retention& keep)
{
    std::error_code error;
    std::vector<found_log> logs;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.symlink_status(error).type() != std::filesystem::file_type::regular ||
            !IsLogFileName(entry.path().filename().string()))
            continue;
        if (std::optional<found_log> log = ReadLog(entry.path()))
            logs.push_back(std::move(*log));
    }
    // The names sort as the times they were made: newest first.
    std::sort(logs.begin(), logs.end(), [](const found_log& a, const found_log& b) { return a.path > b.path; });

    std::vector<bool> kept(logs.size(), false);
    uintmax_t keptBytes = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        if (logs[i].inUse) {
            kept[i] = true;
            keptBytes += logs[i].size;
        }
    }
    // The last success of each controller, those updated most recently first.
    std::map<std::u16string, size_t> lastSuccess;
    for (size_t i = 0; i < logs.size() && lastSuccess.size() < keep.successes; ++i) {
        if (!logs[i].updated || lastSuccess.contains(*logs[i].updated))
            continue;
        lastSuccess.emplace(*logs[i].updated, i);
        if (!kept[i] && keptBytes + logs[i].size <= keep.bytes) {
            kept[i] = true;
            keptBytes += logs[i].size;
        }
    }
    // The newest attempts, as many as fit.
    for (size_t i = 0; i < logs.size() && i < keep.attempts; ++i) {
        if (kept[i])
            continue;
        if (keptBytes + logs[i].size > keep.bytes)
            break;
        kept[i] = true;
        keptBytes += logs[i].size;
    }
    for (size_t i = 0; i < logs.size(); ++i)
        if (!kept[i])
            std::filesystem::remove(logs[i].path, error);
}

} // namespace tavisk
