#include "record/Ledger.h"
#include "record/LogLocation.h"
#include "fixtures/TempDir.h"
#include "update/UpdateLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace tavisk {

namespace {

TEST(LogLocation, NamesSortAsTheAttemptsWereMade)
{
    const std::tm when{.tm_sec = 7, .tm_min = 5, .tm_hour = 23, .tm_mday = 3, .tm_mon = 0, .tm_year = 127};
    EXPECT_EQ(LogFileName(when, 1), "2027-01-03_23-05-07.txt");
    EXPECT_EQ(LogFileName(when, 2), "2027-01-03_23-05-07_02.txt");
    EXPECT_EQ(LogFileName(when, 12), "2027-01-03_23-05-07_12.txt");
    EXPECT_LT(LogFileName(when, 1), LogFileName(when, 2));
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
    const std::string savedState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        const log_folder folder = DefaultLogFolder();
        EXPECT_EQ(folder.path, c.folder) << (c.state ? c.state : "-");
        EXPECT_EQ(folder.own, c.own) << (c.state ? c.state : "-");
    }
    savedState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    savedHome.empty() ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
}

namespace fs = std::filesystem;

// A log of `bytes` bytes in all as an attempt leaves it, ending with `last` (a line of its own).
void WriteLog(const fs::path& path, const std::u16string& last, size_t bytes = 0)
{
    std::u16string text = u"\uFEFF打开文件\r\n";
    const size_t filler = bytes > (text.size() + last.size() + 2) * 2 ? bytes / 2 - text.size() - last.size() - 2 : 0;
    text += std::u16string(filler, u'.') + u"\r\n" + last;
    std::ofstream out(path, std::ios::binary);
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
    EXPECT_EQ(LogEndLine(EUpdateMode::DryRun, EExitCode::Interrupted, ""), u"试运行结束:interrupted---exitCode:130\r\n");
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
    WriteLog(folder / LogFileName(Hour(3), 1), LogEndLine(EUpdateMode::Update, EExitCode::Success, "A"));
    // Verify and dry-run successes update nothing.
    WriteLog(folder / LogFileName(Hour(4), 1), LogEndLine(EUpdateMode::VerifyOnly, EExitCode::Success, "C"));
    WriteLog(folder / LogFileName(Hour(5), 1), LogEndLine(EUpdateMode::DryRun, EExitCode::Success, "C"));
    for (int hour = 6; hour < 12; ++hour)
        WriteLog(folder / LogFileName(Hour(hour), 1), Failed());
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
    std::ofstream(folder / LogFileName(Hour(0), 1)) << "the user's notes";
    std::ofstream(folder / LogFileName(Hour(0), 2), std::ios::binary) << "\xFF\xFE" << std::string(40, 'x');
    fs::create_directory(folder / LogFileName(Hour(0), 3));
    fs::create_symlink(folder / LogFileName(Hour(1), 1), folder / LogFileName(Hour(0), 4));
    // Another updater is still writing the oldest log.
    CUpdateLog writing;
    ASSERT_TRUE(writing.CreateLogFile(folder / LogFileName(Hour(1), 2)));
    writing.AppendLog(u"打开文件\r\n");
    PruneLogs(folder, {.attempts = 1, .successes = 10, .bytes = 1u << 20});
    EXPECT_EQ(Left(folder), (std::vector<std::string>{"2026-12-01_00-00-00.txt", "2026-12-01_00-00-00_02.txt",
                                                      "2026-12-01_00-00-00_03.txt", "2026-12-01_00-00-00_04.txt",
                                                      "2026-12-01_01-00-00_02.txt", "2026-12-01_05-00-00.txt"}));
}

} // namespace

} // namespace tavisk

namespace tavisk {
namespace {

// Several controllers each log into a folder named after them; whatever the name given (a
// `--path ..` among them), the folder is one plain folder inside the log folder.
TEST(LogLocation, LogFoldersAreNamedAfterTheControllerAndStayInside)
{
    const struct {
        const char* controller;
        const char* folder;
    } cases[] = {
        {"tcp:127.0.0.1:5555", "tcp_127.0.0.1_5555"},
        {"/dev/hidraw3", "dev_hidraw3"},
        {"1-2:1.0", "1-2_1.0"},
        {"///", "controller"},
        {"..", "controller"},
        {".", "controller"},
        {"", "controller"},
        {"../../etc", "etc"},
        {"../..", "controller"},
        {".hidden", "hidden"},
        {"a/../../b", "a_.._.._b"},
        {"C:\\x", "C__x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogFolderName(c.controller), c.folder) << c.controller;
    EXPECT_EQ(LogFolderName(std::string(300, 'a')).size(), MAX_LOG_FOLDER_NAME);
}

} // namespace
} // namespace tavisk

namespace tavisk {
namespace {

std::string FileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The log a claim creates is the log written. A link to a user's file put in the log's name
// (before the claim, or by a program racing the updater between the create and the first
// write) is never followed: the user's file keeps every byte, and the log's lines go into the
// file that was created.
TEST(LogLocation, TheLogWrittenIsTheFileCreatedNeverALink)
{
    const std::tm when{.tm_sec = 7, .tm_min = 5, .tm_hour = 23, .tm_mday = 3, .tm_mon = 0, .tm_year = 127};
    const struct {
        const char* name;
        bool linkBefore;    // a link already has the first name
        bool swapAfter;     // the claimed name is replaced by a link right after the create
        unsigned claimedAs; // the attempt number of the name claimed
    } cases[] = {
        {"a link already in the first name's place", true, false, 2},
        {"a link swapped in between the create and the first write", false, true, 1},
    };
    for (const auto& c : cases) {
        const CTempDir folder("claim");
        const std::filesystem::path precious = folder.Path() / "precious.txt";
        std::ofstream(precious) << "the user's own words";
        const std::filesystem::path first = folder.Path() / LogFileName(when, 1);
        if (c.linkBefore)
            std::filesystem::create_symlink(precious, first);
        const std::filesystem::path expected = folder.Path() / LogFileName(when, c.claimedAs);
        CUpdateLog log;
        const std::optional<std::filesystem::path> claimed =
            ClaimLogFile(folder.Path(), when, log, [&] {
                if (!c.swapAfter)
                    return;
                std::filesystem::remove(expected);
                std::filesystem::create_symlink(precious, expected);
            });
        ASSERT_TRUE(claimed) << c.name;
        EXPECT_EQ(*claimed, expected) << c.name;
        log.AppendLog(u"打开文件\r\n");
        EXPECT_FALSE(log.WriteFailed()) << c.name;
        EXPECT_EQ(FileText(precious), "the user's own words") << c.name;
    }
}

TEST(LedgerLocation, TheLedgerFollowsTheOptionTheEnvironmentAndTheDataDirectory)
{
    const struct {
        const char* option;
        const char* environment; // TAVISK_LEDGER; nullptr: unset
        const char* data;        // XDG_DATA_HOME
        const char* home;
        const char* chosen;
    } cases[] = {
        {"/tmp/l.sqlite3", "postgresql://desk@db/x", "/data", "/home/a", "/tmp/l.sqlite3"},
        {"", "postgresql://desk@db/x", "/data", "/home/a", "postgresql://desk@db/x"},
        {"", "", "/data", "/home/a", "/data/tavisk-update/ledger.sqlite3"},
        {"", nullptr, nullptr, "/home/a", "/home/a/.local/share/tavisk-update/ledger.sqlite3"},
        {"", nullptr, "relative", "/home/a", "/home/a/.local/share/tavisk-update/ledger.sqlite3"},
        {"", nullptr, nullptr, nullptr, ""},
    };
    const auto saved = [](const char* name) { return std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt; };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    };
    const auto ledger = saved("TAVISK_LEDGER");
    const auto data = saved("XDG_DATA_HOME");
    const auto home = saved("HOME");
    for (const auto& c : cases) {
        c.environment ? setenv("TAVISK_LEDGER", c.environment, 1) : unsetenv("TAVISK_LEDGER");
        c.data ? setenv("XDG_DATA_HOME", c.data, 1) : unsetenv("XDG_DATA_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(ChosenLedgerLocation(c.option), c.chosen) << c.chosen;
    }
    restore("TAVISK_LEDGER", ledger);
    restore("XDG_DATA_HOME", data);
    restore("HOME", home);
}

} // namespace
} // namespace tavisk
