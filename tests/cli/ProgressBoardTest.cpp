// The board of several controllers: one line each, fitted to the terminal together, redrawn in
// place at a bounded pace, messages above it.
#include "cli/terminal/LiveBoard.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/ProgressBoard.h"
#include "cli/terminal/Utf8.h"
#include "fixtures/TerminalScreen.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavisk {

namespace {

// One row for each state a line can show: under way in bytes, under way in steps, not started,
// succeeded and failed. The tests address the rows by index and expect row i to end its name in
// port 5555 + i, so the order matters.
std::vector<board_row> MixedRows()
{
    return {
        {"tcp:127.0.0.1:5555", EUpdatePhase::Write, 32768, 65536, ""},
        {"tcp:127.0.0.1:5556", EUpdatePhase::HeadVerify, 1, 2, ""},
        {"tcp:127.0.0.1:5557", std::nullopt, 0, 0, ""},
        {"tcp:127.0.0.1:5558", EUpdatePhase::Finish, 1, 1, "updated"},
        {"tcp:127.0.0.1:5559", EUpdatePhase::Write, 4096, 65536, "failed: connection lost"},
    };
}

TEST(ProgressBoard, EveryLineFitsTheTerminalAndTheLesserPartsGoFirst)
{
    // A width of 0 sets no limit. As the terminal narrows, the counts go first, then the bar
    // shrinks from 30 cells to 10, then it goes too. The first row is at 32768 of 65536, so half
    // the cells are filled: 15 of 30, or 5 of 10.
    const struct {
        int columns;
        bool counts;
        std::string bar; // what shows of the first row's bar; empty: no bar
    } cases[] = {
        {0, true, "[###############...............]"},
        {120, true, "[###############...............]"},
        {80, false, "[###############...............]"},
        {60, false, "[#####.....]"},
        {40, false, ""},
        {20, false, ""},
    };
    const std::vector<board_row> rows = MixedRows();
    for (const auto& c : cases) {
        const std::vector<std::string> lines = FormatBoard(rows, c.columns);
        ASSERT_EQ(lines.size(), rows.size()) << c.columns;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (c.columns > 0) {
                // Strictly less: on 80 columns a line may take 79 at most.
                EXPECT_LT(DisplayColumns(line), static_cast<size_t>(c.columns)) << c.columns << ": " << line;
            }
            // The end of the name tells the controllers apart at every width.
            EXPECT_NE(line.find("555" + std::to_string(5 + i)), std::string::npos) << c.columns << ": " << line;
        }
        EXPECT_EQ(lines[0].find("32.0/64.0 KiB") != std::string::npos, c.counts) << c.columns << ": " << lines[0];
        // This phase counts steps, so its figures show as 1/2 and not in KiB.
        EXPECT_EQ(lines[1].find("1/2") != std::string::npos, c.counts) << c.columns << ": " << lines[1];
        if (c.bar.empty()) {
            EXPECT_EQ(lines[0].find('['), std::string::npos) << c.columns << ": " << lines[0];
        } else {
            EXPECT_NE(lines[0].find(c.bar), std::string::npos) << c.columns << ": " << lines[0];
        }
        EXPECT_NE(lines[0].find("writing"), std::string::npos) << c.columns << ": " << lines[0];
        EXPECT_NE(lines[0].find("50%"), std::string::npos) << c.columns << ": " << lines[0];
        EXPECT_NE(lines[1].find("50%"), std::string::npos) << c.columns << ": " << lines[1];
        EXPECT_NE(lines[2].find("starting"), std::string::npos) << c.columns << ": " << lines[2];
        EXPECT_NE(lines[3].find("updated"), std::string::npos) << c.columns << ": " << lines[3];
        EXPECT_NE(lines[4].find("failed"), std::string::npos) << c.columns << ": " << lines[4];
        if (c.columns == 0 || c.columns >= 40) {
            // Whole names, and the rows' columns line up.
            EXPECT_NE(lines[0].find("tcp:127.0.0.1:5555"), std::string::npos) << lines[0];
            // Compares byte positions, which is enough for these English lines with uncut names.
            // The Chinese test below has to compare columns.
            EXPECT_EQ(lines[0].find('%'), lines[1].find('%')) << c.columns << ":\n" << lines[0] << "\n" << lines[1];
        }
        // Below 60 columns the reason may be cut, and only the word "failed" is required.
        if (c.columns == 0 || c.columns >= 60) {
            EXPECT_NE(lines[4].find("failed: connection lost"), std::string::npos) << lines[4];
        }
    }
}

TEST(ProgressBoard, LongNamesAreCutFromTheFront)
{
    // The names differ in their last character alone, so cutting them at the end would make the
    // two rows look the same. At 43 characters they are cut even on 80 columns.
    const std::vector<board_row> rows = {
        {"/dev/bus/usb/001/very/long/path/to/hidraw11", EUpdatePhase::Erase, 1, 4, ""},
        {"/dev/bus/usb/001/very/long/path/to/hidraw12", EUpdatePhase::Erase, 3, 4, ""},
    };
    for (const int columns : {80, 40, 20}) {
        const std::vector<std::string> lines = FormatBoard(rows, columns);
        // The digit and space added below complete the name: "hidraw11 " on 80 and 40 columns,
        // "w11 " on 20.
        const std::string tail = columns > 20 ? "hidraw1" : "w1";
        EXPECT_NE(lines[0].find(tail + "1 "), std::string::npos) << columns << ": " << lines[0];
        EXPECT_NE(lines[1].find(tail + "2 "), std::string::npos) << columns << ": " << lines[1];
        EXPECT_NE(lines[1].find("75%"), std::string::npos) << columns << ": " << lines[1];
        // rfind from position 0 asks whether the line begins with the ellipsis, the sign that the
        // front was cut.
        EXPECT_EQ(lines[0].rfind("\xe2\x80\xa6", 0), 0u) << columns << ": " << lines[0];
        EXPECT_LT(DisplayColumns(lines[0]), static_cast<size_t>(columns)) << lines[0];
    }
}

// Chinese phase names take two columns a character: the board is fitted by columns and never
// cut inside a character.
TEST(ProgressBoard, AChineseBoardFitsTheTerminalByColumns)
{
    ChooseMessageLanguage(CFixedLanguage(LANGUAGE_CHINESE_PRC), TAVISK_UPDATE_PATH);
    std::vector<board_row> rows = MixedRows();
    // MixedRows has English outcomes, so these two are replaced, after the language is chosen, by
    // texts made in Chinese.
    rows[3].outcome = ShortOutcome(EExitCode::Success, EUpdateMode::Update);
    rows[4].outcome = ShortOutcome(EExitCode::ConnectionLost, EUpdateMode::Update);
    for (const int columns : {80, 40, 20, 12}) {
        for (const std::string& line : FormatBoard(rows, columns)) {
            EXPECT_LT(DisplayColumns(line), static_cast<size_t>(columns)) << columns << ": " << line;
            // Fitting a line to its own width must give it back unchanged.
            EXPECT_EQ(FitColumns(line, DisplayColumns(line)), line) << "a cut character: " << line;
        }
    }
    const std::vector<std::string> wide = FormatBoard(rows, 80);
    EXPECT_NE(wide[0].find("写入"), std::string::npos) << wide[0];
    // Measures the text before the percent sign in columns, since a Chinese character takes three
    // bytes but two columns.
    EXPECT_EQ(DisplayColumns(wide[0].substr(0, wide[0].find('%'))),
              DisplayColumns(wide[1].substr(0, wide[1].find('%'))))
        << "aligned by columns, not bytes:\n" << wide[0] << "\n" << wide[1];
    // This test has no fixture to restore the language. Its checks are all EXPECTs, which go on
    // after a failure; an ASSERT above could leave later tests in Chinese.
    UseEnglishMessages();
}

TEST(ProgressBoard, AFinishedRowSaysHowItEndedInAFewWords)
{
    EXPECT_EQ(ShortOutcome(EExitCode::Success, EUpdateMode::Update), "updated");
    // Success reads differently in a dry run, where nothing was updated.
    EXPECT_EQ(ShortOutcome(EExitCode::Success, EUpdateMode::DryRun), "ready: a real run would start");
    EXPECT_EQ(ShortOutcome(EExitCode::ConnectionLost, EUpdateMode::Update), "failed: connection lost");
    EXPECT_EQ(ShortOutcome(EExitCode::HeadNotSaved, EUpdateMode::Update), "failed: commit not confirmed");
    EXPECT_EQ(ShortOutcome(EExitCode::Interrupted, EUpdateMode::Update), "failed: interrupted");
}

struct LiveBoard : ::testing::Test {
    CVirtualClock clock;
    std::ostringstream out;
    int columns = 80;
    CTerminalScreen screen;

    std::vector<std::string> Screen()
    {
        // Feeds the new output to the screen and empties the stream, so each byte is drawn once
        // while the screen keeps its state between calls. Output must be examined before this
        // call, as it is gone afterwards.
        screen.Feed(out.str());
        out.str("");
        return screen.Lines();
    }
};

TEST_F(LiveBoard, RedrawsAreThrottledButPhaseChangesAndEndsShowAtOnce)
{
    CLiveBoard board(out, clock, [this] { return columns; }, {"a", "b"});
    ASSERT_EQ(Screen().size(), 2u) << "the board shows before any report";

    board.Report(0, EUpdatePhase::Write, 0, 1000);
    EXPECT_NE(out.str(), "") << "a new phase draws at once";
    // Drops the output without drawing it, so the loop's output can be looked at alone.
    out.str("");
    for (uint64_t done = 10; done < 100; done += 10) {
        // Nine rounds of a tenth of the interval less 1 ms stay below one interval, so no redraw
        // falls due by time. Only b's first report, which brings a new phase, may draw.
        clock.Advance(CLiveBoard::REDRAW_INTERVAL_MS / 10 - 1);
        board.Report(0, EUpdatePhase::Write, done, 1000);
        board.Report(1, EUpdatePhase::Erase, 0, 4);
    }
    const std::string oneRedraw = out.str();
    EXPECT_NE(oneRedraw.find("\x1b[2A"), std::string::npos) << "b's new phase is drawn";
    // Each redraw moves the cursor up two lines, one per row, so finding the same place from both
    // ends means one redraw.
    EXPECT_EQ(oneRedraw.find("\x1b[2A"), oneRedraw.rfind("\x1b[2A")) << "one redraw only, for b's new phase";
    out.str("");
    clock.Advance(100);
    board.Report(0, EUpdatePhase::Write, 500, 1000);
    EXPECT_NE(Screen()[0].find("50%"), std::string::npos) << "redrawn once the interval has passed";
    // The clock has not moved since the last redraw; reaching the total is what lets this one
    // through.
    board.Report(0, EUpdatePhase::Write, 1000, 1000);
    EXPECT_NE(Screen()[0].find("100%"), std::string::npos) << "completion shows at once";
    board.Finish(1, "failed: erase failed");
    const std::vector<std::string> lines = Screen();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("failed: erase failed"), std::string::npos) << lines[1];
}

TEST_F(LiveBoard, MessagesShowAboveTheBoardWhichFollowsBelowThem)
{
    CLiveBoard board(out, clock, [this] { return columns; }, {"a", "b"});
    board.Report(0, EUpdatePhase::Write, 100, 1000);
    board.Report(1, EUpdatePhase::Erase, 1, 4);
    board.PrintAbove(out, "a: first message\n");
    // A new phase forces a redraw between the messages, so the board must find its place again
    // below the first one.
    board.Report(1, EUpdatePhase::Write, 0, 1000);
    board.PrintAbove(out, "b: second message\nb: its advice\n");
    board.Finish(0, "updated");
    const std::vector<std::string> lines = Screen();
    // Three message lines and two rows. A leftover copy of the board would add lines.
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "a: first message");
    EXPECT_EQ(lines[1], "b: second message");
    EXPECT_EQ(lines[2], "b: its advice");
    // A finished row is its name and outcome, with no percentage or bar.
    EXPECT_EQ(lines[3], "a  updated");
    EXPECT_NE(lines[4].find("writing"), std::string::npos) << lines[4];
}

TEST_F(LiveBoard, EachRedrawReadsTheTerminalsWidth)
{
    CLiveBoard board(out, clock, [this] { return columns; }, {"tcp:127.0.0.1:5555"});
    board.Report(0, EUpdatePhase::Write, 100, 1000);
    EXPECT_NE(Screen()[0].find("KiB"), std::string::npos);
    columns = 30;
    // The phase stays the same, so without this step the report would be held back and the new
    // width not read.
    clock.Advance(CLiveBoard::REDRAW_INTERVAL_MS);
    board.Report(0, EUpdatePhase::Write, 200, 1000);
    const std::vector<std::string> lines = Screen();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LT(DisplayColumns(lines[0]), 30u) << lines[0];
    // 200 of 1000; the percentage outlasts the narrowing.
    EXPECT_NE(lines[0].find("20%"), std::string::npos) << lines[0];
}

} // namespace

} // namespace tavisk
