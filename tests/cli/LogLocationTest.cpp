/*
 * Checks how update logs are named, which folder they go to, how their last line reads and which
 * of them pruning deletes. The pruning tests fill a temporary folder through WriteLog, under names
 * that LogFileName makes from Hour, then call PruneLogs and compare what Left lists with the
 * expected names. Those names sort by time, so each expected list reads from oldest to newest. The
 * folder test changes environment variables of the whole process and puts them back at its end.
 */
#include "cli/commands/LogLocation.h"
#include "fixtures/TempDir.h"
#include "update/UpdateLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tavisk {

namespace {

TEST(LogLocation, NamesSortAsTheAttemptsWereMade)
{
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 127 give 2027-01.
    const std::tm when{.tm_sec = 7, .tm_min = 5, .tm_hour = 23, .tm_mday = 3, .tm_mon = 0, .tm_year = 127};
    EXPECT_EQ(LogFileName(when, 1), "2027-01-03_23-05-07.txt");
    EXPECT_EQ(LogFileName(when, 2), "2027-01-03_23-05-07_02.txt");
    EXPECT_EQ(LogFileName(when, 12), "2027-01-03_23-05-07_12.txt");
    // The first attempt has no suffix, and '.' sorts before '_', so it precedes "_02" of the same
    // second.
    EXPECT_LT(LogFileName(when, 1), LogFileName(when, 2));
    // This holds because the suffix is padded: "_09" sorts before "_10", while "_9" would sort
    // after it.
    EXPECT_LT(LogFileName(when, 9), LogFileName(when, 10));
    const std::tm nextSecond{.tm_sec = 8, .tm_min = 5, .tm_hour = 23, .tm_mday = 3, .tm_mon = 0, .tm_year = 127};
    EXPECT_LT(LogFileName(when, 12), LogFileName(nextSecond, 1));
}

TEST(LogLocation, TheFolderFollowsTheStateDirectory)
{
    const struct {
        const char* state; // nullptr: unset
        const char* home;
        std::filesystem::path folder;
        bool own;
    } cases[] = {
        {"/var/state", "/home/a", "/var/state/tavisk-update", true},
        {nullptr, "/home/a", "/home/a/.local/state/tavisk-update", true},
        {"relative", "/home/a", "/home/a/.local/state/tavisk-update", true}, // not absolute: ignored
        {nullptr, nullptr, std::filesystem::current_path(), false},           // the user's: never pruned
        {"relative", "", std::filesystem::current_path(), false},
    };
    // Copied into strings, because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    const std::string savedState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        const log_folder folder = DefaultLogFolder();
        EXPECT_EQ(folder.path, c.folder) << (c.state ? c.state : "-");
        EXPECT_EQ(folder.own, c.own) << (c.state ? c.state : "-");
    }
    // The loop checks with EXPECT, which doesn't leave the test, so a failed case still gets here
    // and later tests don't inherit its variables.
    savedState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    savedHome.empty() ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
}

namespace fs = std::filesystem;

// A log of `bytes` bytes in all as an attempt leaves it, ending with `last` (a line of its own).
void WriteLog(const fs::path& path, const std::u16string& last, size_t bytes = 0)
{
    std::u16string text = u"\uFEFF打开文件\r\n";
    // Counted in UTF-16 units, two bytes each: for 10000 bytes and a `last` of 40 units, 5000 - 7
    // - 40 - 2 = 4951 dots. The comparison keeps the unsigned subtraction from wrapping when
    // `bytes` is too small, as with the default 0; the log is then as long as its text.
    const size_t filler = bytes > (text.size() + last.size() + 2) * 2 ? bytes / 2 - text.size() - last.size() - 2 : 0;
    text += std::u16string(filler, u'.') + u"\r\n" + last;
    std::ofstream out(path, std::ios::binary);
    // Low byte first, so the leading U+FEFF lands in the file as FF FE.
    for (const char16_t unit : text)
        out.put(static_cast<char>(unit & 0xFF)).put(static_cast<char>(unit >> 8));
}

std::tm Hour(int hour)
{
    return std::tm{.tm_sec = 0, .tm_min = 0, .tm_hour = hour, .tm_mday = 1, .tm_mon = 11, .tm_year = 126};
}

std::vector<std::string> Left(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::u16string Failed()
{
    return LogEndLine(EUpdateMode::Update, EExitCode::NoController, "tcp:127.0.0.1:5555");
}

TEST(LogLocation, EveryLogEndsWithTheKindOfRunItsOutcomeAndItsExitCode)
{
    EXPECT_EQ(LogEndLine(EUpdateMode::Update, EExitCode::Success, "/dev/hidraw3"),
              u"升级结束:success---exitCode:0---device:/dev/hidraw3\r\n");
    EXPECT_EQ(LogEndLine(EUpdateMode::VerifyOnly, EExitCode::VerifyFailed, "tcp:[::1]:5555"),
              u"校验结束:verify-failed---exitCode:9---device:tcp:[::1]:5555\r\n");
    // With no address the whole "---device:" part is left out.
    EXPECT_EQ(LogEndLine(EUpdateMode::DryRun, EExitCode::Interrupted, ""), u"试运行结束:interrupted---exitCode:130\r\n");
    // The address comes in as UTF-8: the two bytes C3 A9 become the single unit é.
    EXPECT_EQ(LogEndLine(EUpdateMode::Update, EExitCode::Success, "/dev/h\xC3\xA9"),
              u"升级结束:success---exitCode:0---device:/dev/hé\r\n");
    EXPECT_EQ(LogEndLine(EUpdateMode::Update, EExitCode::Success, std::string(1000, 'a')).size(),
              std::u16string(u"升级结束:success---exitCode:0---device:\r\n").size() + 256)
        << "a very long address is cut";
}

TEST(LogLocation, PruningKeepsTheLastSuccessOfEachControllerAndTheNewestAttempts)
{
    const CTempDir dir("logs");
    const fs::path folder = dir.Path();
    // From the oldest: A succeeded, B succeeded, A succeeded again, then failures of both.
    WriteLog(folder / LogFileName(Hour(1), 1), LogEndLine(EUpdateMode::Update, EExitCode::Success, "A"));
    WriteLog(folder / LogFileName(Hour(2), 1), LogEndLine(EUpdateMode::Update, EExitCode::Success, "B"));
    // Replaces hour 1 as A's last success, so hour 1 goes, while hour 2 stays as B's only one.
    WriteLog(folder / LogFileName(Hour(3), 1), LogEndLine(EUpdateMode::Update, EExitCode::Success, "A"));
    // Verify and dry-run successes update nothing.
    WriteLog(folder / LogFileName(Hour(4), 1), LogEndLine(EUpdateMode::VerifyOnly, EExitCode::Success, "C"));
    WriteLog(folder / LogFileName(Hour(5), 1), LogEndLine(EUpdateMode::DryRun, EExitCode::Success, "C"));
    for (int hour = 6; hour < 12; ++hour)
        WriteLog(folder / LogFileName(Hour(hour), 1), Failed());
    // Only `attempts` cuts here: of the failures at hours 6 to 11, the last three stay. Two
    // controllers are far below 10 successes, and the logs are far below 1 MiB.
    PruneLogs(folder, {.attempts = 3, .successes = 10, .bytes = 1u << 20});
    EXPECT_EQ(Left(folder), (std::vector<std::string>{"2026-12-01_02-00-00.txt", "2026-12-01_03-00-00.txt",
                                                      "2026-12-01_09-00-00.txt", "2026-12-01_10-00-00.txt",
                                                      "2026-12-01_11-00-00.txt"}));
}

TEST(LogLocation, PruningKeepsAllLogsWithinTheirSize)
{
    const struct {
        const char* name;
        uintmax_t bytes;
        std::vector<std::string> left;
    } cases[] = {
        {"all fit", 100000, {"2026-12-01_01-00-00.txt", "2026-12-01_02-00-00.txt", "2026-12-01_03-00-00.txt",
                             "2026-12-01_04-00-00.txt"}},
        // The success first, then the newest attempts as long as they fit.
        {"room for three", 30000, {"2026-12-01_01-00-00.txt", "2026-12-01_03-00-00.txt", "2026-12-01_04-00-00.txt"}},
        {"room for one", 10000, {"2026-12-01_01-00-00.txt"}},
        {"room for none", 100, {}},
    };
    for (const auto& c : cases) {
        const CTempDir dir("logs");
        const fs::path folder = dir.Path();
        WriteLog(folder / LogFileName(Hour(1), 1), LogEndLine(EUpdateMode::Update, EExitCode::Success, "A"), 10000);
        for (int hour = 2; hour <= 4; ++hour)
            WriteLog(folder / LogFileName(Hour(hour), 1), Failed(), 10000);
        // Each log is exactly 10000 bytes and the counts are out of reach, so size alone decides.
        // A total equal to the limit still fits: 30000 keeps three logs. At 100 even the success
        // goes.
        PruneLogs(folder, {.attempts = 20, .successes = 10, .bytes = c.bytes});
        EXPECT_EQ(Left(folder), c.left) << c.name;
    }
}

TEST(LogLocation, PruningTouchesNothingTheUpdaterDidNotMakeNorALogInUse)
{
    const CTempDir dir("logs");
    const fs::path folder = dir.Path();
    for (int hour = 1; hour <= 5; ++hour)
        WriteLog(folder / LogFileName(Hour(hour), 1), Failed());
    // The Hour(0) entries carry valid log names and are older than the real logs, so pruning by
    // name and age alone would take them first. This one lacks the byte order mark and first line
    // of a log.
    std::ofstream(folder / LogFileName(Hour(0), 1)) << "the user's notes";
    // Starts with the right byte order mark, but what follows isn't a log's first line.
    std::ofstream(folder / LogFileName(Hour(0), 2), std::ios::binary) << "\xFF\xFE" << std::string(40, 'x');
    fs::create_directory(folder / LogFileName(Hour(0), 3));
    // The link's target is a real log that does get pruned; the link itself must stay.
    fs::create_symlink(folder / LogFileName(Hour(1), 1), folder / LogFileName(Hour(0), 4));
    // Another updater is still writing the oldest log.
    CUpdateLog writing;
    // `writing` has to live past PruneLogs: with `attempts` at 1 its log is old enough to go, and
    // only being in use keeps it.
    ASSERT_TRUE(writing.CreateLogFile(folder / LogFileName(Hour(1), 2)));
    writing.AppendLog(u"打开文件\r\n");
    PruneLogs(folder, {.attempts = 1, .successes = 10, .bytes = 1u << 20});
    EXPECT_EQ(Left(folder), (std::vector<std::string>{"2026-12-01_00-00-00.txt", "2026-12-01_00-00-00_02.txt",
                                                      "2026-12-01_00-00-00_03.txt", "2026-12-01_00-00-00_04.txt",
                                                      "2026-12-01_01-00-00_02.txt", "2026-12-01_05-00-00.txt"}));
}

} // namespace

} // namespace tavisk
