/*
 * Drives the console view with update phases and outcomes and checks the text it leaves in a
 * string stream. The clock is virtual, so speeds and times left come out as exact numbers. The
 * later tests call the line formatter directly with a fixed bar state, to check how a line is
 * fitted to a terminal width in English and in Chinese. The message language is held outside the
 * view and the formatter, so a test that changes it has to put it back.
 */
#include "cli/terminal/ConsoleView.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavisk {

namespace {

TEST(ConsoleView, BarShowsPhasePercentBytesAndTimeLeft)
{
    CVirtualClock clock;
    CFixedLanguage language(0x0409);
    std::ostringstream out;
    CConsoleView view(out, EProgressStyle::Bar, clock, language);
    view.OnPhase(EUpdatePhase::Write, 0, 65536);
    clock.Advance(10000);
    // Half of the 65536 bytes took 10 seconds, so the other 32768 need another 10 at the same
    // speed: that is the "0:10 left" below.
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
    // 101 calls, from 0 to 1000 in steps of 10. A line is due at 0% and at each further tenth up
    // to 100%, which makes the 11 counted below.
    for (uint64_t done = 0; done <= 1000; done += 10) {
        plain.OnPhase(EUpdatePhase::Write, done, 1000);
        silent.OnPhase(EUpdatePhase::Write, done, 1000);
    }
    silent.OnPhase(EUpdatePhase::Finish, 0, 1);
    silent.OnOutcome(EUpdateOutcome::Success);
    size_t count = 0;
    for (size_t at = lines.str().find("writing:"); at != std::string::npos; at = lines.str().find("writing:", at + 1))
        ++count;
    EXPECT_EQ(count, 11u) << lines.str();
    EXPECT_EQ(quiet.str(), "");
}

TEST(ConsoleView, OnlyACommittedUpdateShowsTheSuccessMessage)
{
    const struct {
        const char* name;
        std::vector<EUpdatePhase> phases;
        EUpdateOutcome outcome;
        bool message;
    } cases[] = {
        {"committed", {EUpdatePhase::HeadVerify, EUpdatePhase::Finish}, EUpdateOutcome::Success, true},
        {"dry run", {EUpdatePhase::TypeCheck, EUpdatePhase::FlashInfo}, EUpdateOutcome::Success, false},
        {"verify", {EUpdatePhase::FlashInfo, EUpdatePhase::Verify}, EUpdateOutcome::Success, false},
        {"head not saved", {EUpdatePhase::Verify, EUpdatePhase::HeadCommit}, EUpdateOutcome::HeadNotSaved, false},
    };
    for (const auto& c : cases) {
        for (const EProgressStyle style : {EProgressStyle::Bar, EProgressStyle::Lines}) {
            CVirtualClock clock;
            CFixedLanguage language(0x0409);
            std::ostringstream out;
            CConsoleView view(out, style, clock, language);
            for (const EUpdatePhase phase : c.phases)
                view.OnPhase(phase, 0, 1);
            view.OnOutcome(c.outcome);
            const std::string text = out.str();
            // The line break belongs to the search text, so the message has to end its line.
            const size_t message = text.find("Updated successful!\n");
            EXPECT_EQ(message != std::string::npos, c.message) << c.name << ": " << text;
            // After the success nothing more is drawn: the finish's last step stays silent.
            view.OnPhase(EUpdatePhase::Finish, 1, 1);
            // The message must be the very end of the output, even after the extra finish step
            // above; a redrawn bar or another line would make the output longer.
            if (c.message) {
                EXPECT_EQ(message + std::string("Updated successful!\n").size(), out.str().size()) << c.name;
            }
        }
    }
}

TEST(ConsoleView, TheBarNeverReachesTheLastColumnAndDropsTheLesserFieldsFirst)
{
    const bar_state writing{EUpdatePhase::Write, 32768, 65536, 10};
    // A width of 0 stands for no known width, and nothing is dropped. As columns shrink the time
    // left goes first, then the byte counts, then the bar gets shorter and at last disappears.
    const struct {
        int columns;
        bool timeLeft;
        bool bytes;
        std::string bar; // what shows of the bar
    } cases[] = {
        {0, true, true, "[###############...............]"},
        {120, true, true, "[###############...............]"},
        {80, false, true, "[###############...............]"},
        {60, false, false, "[###############...............]"},
        {40, false, false, "[#####.....]"},
        {20, false, false, "writing 50%"},
        {6, false, false, "writi"},
    };
    for (const auto& c : cases) {
        const std::string line = FormatBarLine(writing, c.columns);
        // Strictly less, so one column stays free: 6 columns leave room for 5 characters, "writi".
        if (c.columns > 0) {
            EXPECT_LT(line.size(), static_cast<size_t>(c.columns)) << c.columns << ": " << line;
        }
        EXPECT_EQ(line.find("0:10 left") != std::string::npos, c.timeLeft) << c.columns << ": " << line;
        EXPECT_EQ(line.find("32.0/64.0 KiB") != std::string::npos, c.bytes) << c.columns << ": " << line;
        EXPECT_NE(line.find(c.bar), std::string::npos) << c.columns << ": " << line;
        if (c.columns == 0 || c.columns >= 20) {
            EXPECT_NE(line.find("50%"), std::string::npos) << c.columns << ": " << line;
        }
    }
}

// Chinese phase names take two columns a character: the line is fitted by columns, not bytes,
// and never cut inside a character.
TEST(ConsoleView, AChineseBarFitsTheTerminalByColumns)
{
    ChooseMessageLanguage(CFixedLanguage(LANGUAGE_CHINESE_PRC), TAVISK_UPDATE_PATH);
    const bar_state writing{EUpdatePhase::Write, 32768, 65536, 10};
    // 写入 takes 4 columns, so it fits in 5 but not in 4, where only 写 remains. At 2 columns even
    // one character would reach the last column, and the line is empty.
    const struct {
        int columns;
        std::string shows;
    } cases[] = {
        {0, "写入                   [###############...............] 50%  32.0/64.0 KiB  剩余 0:10"},
        {100, "写入                   [###############...............] 50%  32.0/64.0 KiB  剩余 0:10"},
        {80, "写入                   [###############...............] 50%  32.0/64.0 KiB"},
        {60, "写入                   [###############...............] 50%"},
        {20, "写入 50%"},
        {5, "写入"},
        {4, "写"},
        {3, "写"},
        {2, ""},
    };
    for (const auto& c : cases) {
        const std::string line = FormatBarLine(writing, c.columns);
        EXPECT_EQ(line, c.shows) << c.columns;
        if (c.columns > 0) {
            EXPECT_LT(DisplayColumns(line), static_cast<size_t>(c.columns)) << c.columns << ": " << line;
        }
    }
    // The formatter takes no language argument, so without this the tests that run afterwards
    // would get Chinese text.
    UseEnglishMessages();
}

TEST(ConsoleView, TheBarFollowsTheTerminalWhenItIsResized)
{
    CVirtualClock clock;
    CFixedLanguage language(0x0409);
    std::ostringstream out;
    int columns = 100;
    // The width is passed as a function, not a number, so that the view can learn of a change
    // between two draws.
    CConsoleView view(out, EProgressStyle::Bar, clock, language, [&columns] { return columns; });
    view.OnPhase(EUpdatePhase::Write, 0, 65536);
    clock.Advance(1000);
    view.OnPhase(EUpdatePhase::Write, 1000, 65536);
    EXPECT_NE(out.str().find(" left"), std::string::npos) << out.str();
    columns = 40;
    // Drops what was drawn at 100 columns; the checks below see the redraw at 40 alone.
    out.str("");
    clock.Advance(1000);
    view.OnPhase(EUpdatePhase::Write, 2000, 65536);
    const std::string redraw = out.str();
    ASSERT_EQ(redraw.substr(0, 1), "\r");
    // Takes off the 4 bytes that move the cursor and erase the line, since they occupy no column.
    const size_t shown = redraw.size() - std::string("\r\x1b[K").size();
    EXPECT_LT(shown, 40u) << redraw;
    EXPECT_NE(redraw.find("writing"), std::string::npos) << redraw;
}

TEST(ConsoleView, DurationsReadAsMinutesAndSeconds)
{
    EXPECT_EQ(FormatDuration(0), "0:00");
    EXPECT_EQ(FormatDuration(65), "1:05");
    // Minutes are not carried into hours: 3600 seconds read as 60:00.
    EXPECT_EQ(FormatDuration(3600), "60:00");
}

} // namespace

} // namespace tavisk
