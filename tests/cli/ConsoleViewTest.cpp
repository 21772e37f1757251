#include "cli/ConsoleView.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(ConsoleView, BarShowsPhasePercentBytesAndTimeLeft)
{
    CVirtualClock clock;
    CFixedLanguage language(0x0409);
    std::ostringstream out;
    CConsoleView view(out, EProgressStyle::Bar, clock, language);
    view.OnPhase(EUpdatePhase::Write, 0, 65536);
    clock.Advance(10000);
    view.OnPhase(EUpdatePhase::Write, 32768, 65536);
    const std::string text = out.str();
    EXPECT_NE(text.find("writing"), std::string::npos);
    EXPECT_NE(text.find("50%"), std::string::npos);
    EXPECT_NE(text.find("32.0/64.0 KiB"), std::string::npos);
    EXPECT_NE(text.find("0:10 left"), std::string::npos) << text;
}

TEST(ConsoleView, PlainLinesComeOncePerTenthAndQuietPrintsNothing)
{
    CVirtualClock clock;
    CFixedLanguage language(0x0409);
    std::ostringstream lines;
    std::ostringstream quiet;
    CConsoleView plain(lines, EProgressStyle::Lines, clock, language);
    CConsoleView silent(quiet, EProgressStyle::Quiet, clock, language);
    for (uint64_t done = 0; done <= 1000; done += 10) {
        plain.OnPhase(EUpdatePhase::Write, done, 1000);
        silent.OnPhase(EUpdatePhase::Write, done, 1000);
    }
    silent.ShowSuccessMessage();
    size_t count = 0;
    for (size_t at = lines.str().find("writing:"); at != std::string::npos; at = lines.str().find("writing:", at + 1))
        ++count;
    EXPECT_EQ(count, 11u) << lines.str();
    EXPECT_EQ(quiet.str(), "");
}

TEST(ConsoleView, DurationsReadAsMinutesAndSeconds)
{
    EXPECT_EQ(FormatDuration(0), "0:00");
    EXPECT_EQ(FormatDuration(65), "1:05");
    EXPECT_EQ(FormatDuration(3600), "60:00");
}

} // namespace
