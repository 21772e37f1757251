#include "cli/LogLocation.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    } cases[] = {
        {"/var/state", "/home/a", "/var/state/tavisk-update"},
        {nullptr, "/home/a", "/home/a/.local/state/tavisk-update"},
        {"relative", "/home/a", "/home/a/.local/state/tavisk-update"}, // not absolute: ignored
        {nullptr, nullptr, "."},
    };
    const std::string savedState = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(DefaultLogDirectory(), c.folder) << (c.state ? c.state : "-");
    }
    savedState.empty() ? unsetenv("XDG_STATE_HOME") : setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    savedHome.empty() ? unsetenv("HOME") : setenv("HOME", savedHome.c_str(), 1);
}

} // namespace

} // namespace tavisk
