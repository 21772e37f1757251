// Several controllers updated at once, one thread each, against virtual controllers in virtual
// time: a failing one never stops the others, each keeps its own log, the result says who failed.
#include "cli/commands/SeveralControllers.h"
#include "cli/terminal/Utf8.h"
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "fixtures/TerminalScreen.h"
#include "protocol/FrameLayout.h"
#include "sim/SimulatedConnection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// What one virtual controller is given and the exit code its own update must end with. The tests
// write an image, build a target per controller, hand them all to RunFlashSeveral and then compare
// the outcomes, the flash contents and the printed text, matching them by index. The exit code of
// the whole run is held apart from these, because it differs from a controller's own when one
// fails.
struct controller_case {
    std::vector<fault_rule> faults;
    EExitCode code;
};

// An image of `content` bytes in `dir`, and a request that flashes it with logs below `dir`.
flash_request WriteImageRequest(const fs::path& dir, const std::vector<uint8_t>& imageBytes)
{
    flash_request request;
    request.image = dir / "firmware.dat";
    // The stream is a temporary, so the image is complete and closed on disk before the request is
    // returned.
    std::ofstream(request.image, std::ios::binary)
        .write(reinterpret_cast<const char*>(imageBytes.data()), static_cast<std::streamsize>(imageBytes.size()));
    // Only the path is set here; the directory is not created.
    request.logDirectory = dir / "logs";
    return request;
}

// Virtual controllers "virtual:0", "virtual:1", ... each with its faults and its own clock.
struct virtual_targets {
    // Runs parallel to `targets`: index i is "virtual:i" in both. A test keeps these to look into
    // the flash after the run.
    std::vector<std::shared_ptr<CVirtualController>> controllers;
    std::vector<flash_target> targets;
};

// The outer vector's size sets the number of controllers; an empty inner list makes one without
// faults.
virtual_targets MakeVirtualTargets(const std::vector<std::vector<fault_rule>>& faultsPerController)
{
    virtual_targets made;
    for (size_t i = 0; i < faultsPerController.size(); ++i) {
        auto controller = std::make_shared<CVirtualController>();
        for (const fault_rule& fault : faultsPerController[i])
            controller->AddFault(fault);
        // With a clock for each controller, the virtual waits of one thread do not move another's
        // time.
        auto clock = std::make_shared<CVirtualClock>();
        flash_target target;
        target.name = "virtual:" + std::to_string(i);
        // The connection is built from plain references, so the target also holds shared pointers
        // to the controller and the clock. They then outlive `made.controllers`, which the
        // terminal test drops at once.
        target.keepAlive = controller;
        target.connection = std::make_unique<CSimulatedConnection>(*controller, *clock);
        target.clock = clock;
        // A target owns its connection through a unique_ptr and can't be copied, hence the move.
        made.targets.push_back(std::move(target));
        made.controllers.push_back(controller);
    }
    return made;
}

TEST(SeveralControllers, EachIsUpdatedOnItsOwnAndTheResultNamesThoseThatFailed)
{
    // The overall code is SomeFailed even when the only controller fails: the silent one reports
    // NotIdentified for itself, while the run reports SomeFailed.
    const struct {
        const char* name;
        std::vector<controller_case> controllers;
        EExitCode code;
    } cases[] = {
        {"all updated", {{{}, EExitCode::Success}, {{}, EExitCode::Success}, {{}, EExitCode::Success}},
         EExitCode::Success},
        {"one pulled out mid-write, one refusing its head",
         {{{}, EExitCode::Success},
          {{Fault(CMD_WRITE_DATA, 40, EFaultKind::CloseConnection)}, EExitCode::ConnectionLost},
          {{Fault(CMD_SAVE_HEAD, 1, EFaultKind::Status)}, EExitCode::HeadNotSaved},
          {{}, EExitCode::Success}},
         EExitCode::SomeFailed},
        {"one silent", {{{Fault(CMD_IDENTIFY, 0, EFaultKind::NoReply)}, EExitCode::NotIdentified}},
         EExitCode::SomeFailed},
    };
    const CTempDir scratch("several-controllers");
    const fs::path& dir = scratch.Path();
    for (const auto& c : cases) {
        // The names virtual:0, virtual:1 and so on recur in each case, so logs left by an earlier
        // case would satisfy the existence check below.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::vector<uint8_t> imageBytes = MakeImageBytes(16384);
        flash_request request = WriteImageRequest(dir, imageBytes);
        request.progress = EProgressStyle::Lines;
        request.json = true;

        std::vector<std::vector<fault_rule>> faults;
        for (const controller_case& controller : c.controllers)
            faults.push_back(controller.faults);
        // New controllers for each case, so that flash contents, request counts and faults start
        // afresh.
        auto [controllers, targets] = MakeVirtualTargets(faults);
        CFixedLanguage language{0x0409};
        std::ostringstream out;
        // Kept apart from `out`, which must hold nothing but JSON lines.
        std::ostringstream err;
        several_services services{language, out, err};
        std::vector<target_outcome> outcomes;

        EXPECT_EQ(RunFlashSeveral(request, targets, services, &outcomes), c.code) << c.name;

        // Stops the test on a mismatch, since the loop below uses one index for the outcomes, the
        // expected codes and the controllers.
        ASSERT_EQ(outcomes.size(), c.controllers.size()) << c.name;
        // The image from byte 28 on is what lands at flash address 0: image bytes 28 to 16411 are
        // compared with flash bytes 0 to 16383.
        const std::vector<uint8_t> region(imageBytes.begin() + 28, imageBytes.begin() + 28 + 16384);
        for (size_t i = 0; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].code, c.controllers[i].code) << c.name << ": controller " << i;
            // The colon in a name becomes an underscore in its directory: "virtual:1" logs in
            // logs/virtual_1.
            EXPECT_EQ(outcomes[i].log.parent_path(), request.logDirectory / ("virtual_" + std::to_string(i)))
                << c.name << ": a log of its own";
            EXPECT_TRUE(fs::exists(outcomes[i].log)) << c.name;
            // A failed controller may hold part of an image, so its flash is not compared.
            if (c.controllers[i].code == EExitCode::Success) {
                std::vector<uint8_t> held;
                controllers[i]->Flash().Read(0, 16384, held);
                EXPECT_EQ(held, region) << c.name << ": controller " << i;
                EXPECT_TRUE(controllers[i]->UpdateEnded()) << c.name;
            }
        }
        // Every line is one JSON object; each controller's own result carries its name, the
        // last line sums them up.
        std::istringstream lines(out.str());
        std::vector<nlohmann::json> events;
        // Output of two threads mixed within a line would not parse, so this also checks that
        // lines are written whole.
        for (std::string line; std::getline(lines, line);)
            ASSERT_NO_THROW(events.push_back(nlohmann::json::parse(line))) << c.name << ": " << line;
        ASSERT_FALSE(events.empty());
        size_t ownResults = 0;
        for (const nlohmann::json& event : events)
            if (event["event"] == "result" && event.contains("controller")) {
                ++ownResults;
                // The threads finish in any order, so the index comes from the name: "virtual:"
                // has 8 characters, and "virtual:2" gives 2.
                const size_t i = std::stoul(event["controller"].get<std::string>().substr(8));
                EXPECT_EQ(event["exitCode"], ToInt(c.controllers[i].code)) << c.name;
            }
        // Without this count, a missing result would go unnoticed, as the loop checks only those
        // it finds.
        EXPECT_EQ(ownResults, c.controllers.size()) << c.name;
        EXPECT_EQ(events.back()["exitCode"], ToInt(c.code)) << c.name;
        EXPECT_EQ(events.back()["controllers"].size(), c.controllers.size()) << c.name;
    }
}

// On a terminal: one line per controller redrawn in place, a failed controller's message above
// the board, the summary below it; nothing interleaved although the threads draw at once.
TEST(SeveralControllers, OnATerminalEachControllerKeepsOneLineAndTheSummaryFollowsTheBoard)
{
    const CTempDir dir("several-board");
    flash_request request = WriteImageRequest(dir.Path(), MakeImageBytes(16384));
    request.progress = EProgressStyle::Bar;

    constexpr size_t COUNT = 4;
    constexpr size_t PULLED_OUT = 2;
    std::vector<std::vector<fault_rule>> faults(COUNT);
    faults[PULLED_OUT] = {Fault(CMD_WRITE_DATA, 40, EFaultKind::CloseConnection)};
    // Only the targets are kept; each holds its controller alive through `keepAlive`.
    std::vector<flash_target> targets = std::move(MakeVirtualTargets(faults).targets);
    CFixedLanguage language{0x0409};
    std::ostringstream terminal; // standard output and error on one terminal
    CVirtualClock boardClock;
    several_services services{language, terminal, terminal};
    // A fixed width, so the checks on line length below have a known limit.
    services.columns = [] { return 60; };
    services.boardClock = &boardClock;

    std::vector<target_outcome> outcomes;
    EXPECT_EQ(RunFlashSeveral(request, targets, services, &outcomes), EExitCode::SomeFailed);

    // The raw text holds each redraw. The screen plays the cursor movements, leaving the lines a
    // user would see at the end.
    CTerminalScreen screen;
    screen.Feed(terminal.str());
    const std::vector<std::string> lines = screen.Lines();
    // The two blanks after the name tell a board row from a message, which starts with "virtual:0:
    // ".
    const auto board = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("virtual:0  ", 0) == 0; });
    ASSERT_NE(board, lines.end()) << terminal.str();
    for (size_t i = 0; i < COUNT; ++i) {
        const std::string& line = *(board + static_cast<std::ptrdiff_t>(i));
        EXPECT_EQ(line.rfind("virtual:" + std::to_string(i), 0), 0u) << line;
        EXPECT_NE(line.find(i == PULLED_OUT ? "failed: connection lost" : "updated"), std::string::npos) << line;
        // Strictly below 60, so the last column stays free. Columns are counted, not bytes, since
        // a character may take several bytes.
        EXPECT_LT(DisplayColumns(line), 60u) << line;
    }
    // Above the board: the failed controller's message, whole; below it: the summary.
    const std::vector<std::string> above(lines.begin(), board);
    EXPECT_NE(std::find(above.begin(), above.end(),
                        "virtual:2: tavisk-update: the connection to the controller was lost during the update."),
              above.end())
        << ::testing::PrintToString(above);
    // Besides it, each controller says where its log is, as a single controller does.
    for (const std::string& line : above) {
        // The path stops before the controller's number, so this accepts the log line of any of
        // them.
        const bool logLine = line.find(": The update log is at " + (request.logDirectory / "virtual_").string()) !=
                             std::string::npos;
        EXPECT_TRUE(line.rfind("virtual:2: ", 0) == 0 || logLine) << "only the failed controller has more to say: "
                                                                  << line;
    }
    // The summary must start directly below the last of the four rows, with no line between.
    const auto summary = board + COUNT;
    ASSERT_NE(summary, lines.end());
    EXPECT_EQ(summary->rfind("controller", 0), 0u) << *summary;
    // Four rows with the headings and the closing message make 6 lines to the end of the screen.
    EXPECT_EQ(lines.end() - summary, static_cast<std::ptrdiff_t>(COUNT + 2)) << "headings, a row each, the message";
    // The summary fits the terminal too: its log paths are cut from the front, their ends kept.
    for (size_t i = 0; i < COUNT; ++i) {
        // The added 1 steps over the headings.
        const std::string& row = *(summary + 1 + static_cast<std::ptrdiff_t>(i));
        EXPECT_LT(DisplayColumns(row), 60u) << row;
        const std::string log = outcomes[i].log.string();
        // A shorter path might fit uncut, and the ellipsis check below would then have nothing to
        // show.
        ASSERT_GT(log.size(), 60u) << "a path longer than the terminal: " << log;
        const std::string logEnd = log.substr(log.size() - 12);
        EXPECT_EQ(row.substr(row.size() - logEnd.size()), logEnd) << row;
        // The three bytes are the UTF-8 form of the ellipsis, U+2026, which takes one column.
        EXPECT_NE(row.find("\xe2\x80\xa6"), std::string::npos) << "cut where an ellipsis shows: " << row;
    }
}

// Ctrl-C before the controllers were erased: each stops on its own, nothing is committed, and the
// exit code is the one Ctrl-C gives a single controller.
TEST(SeveralControllers, CtrlCStopsEveryControllerAndExitsAsInterrupted)
{
    const CTempDir dir("several-interrupted");
    flash_request request = WriteImageRequest(dir.Path(), MakeImageBytes(16384));
    request.progress = EProgressStyle::Bar;
    auto [controllers, targets] = MakeVirtualTargets(std::vector<std::vector<fault_rule>>(3));
    CFixedLanguage language{0x0409};
    std::ostringstream terminal;
    CVirtualClock boardClock;
    // Set before the run starts, so no controller gets a head start on the interruption.
    const std::atomic<bool> interrupted{true};
    several_services services{language, terminal, terminal, &interrupted};
    services.boardClock = &boardClock;
    std::vector<target_outcome> outcomes;

    EXPECT_EQ(RunFlashSeveral(request, targets, services, &outcomes), EExitCode::Interrupted);

    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].code, EExitCode::Interrupted) << i;
        // The end command must not have gone out to a controller that was stopped.
        EXPECT_FALSE(controllers[i]->UpdateEnded()) << i;
    }
    CTerminalScreen screen;
    screen.Feed(terminal.str());
    size_t boardLines = 0;
    // Counted on the final screen and not in the raw text, where a redrawn row could appear more
    // than once.
    for (const std::string& line : screen.Lines())
        if (line.rfind("virtual:", 0) == 0 && line.find("failed: interrupted") != std::string::npos)
            ++boardLines;
    EXPECT_EQ(boardLines, 3u) << terminal.str();
}

} // namespace

} // namespace tavisk
