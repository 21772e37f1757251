// tavisk-update records every attempt in the ledger once it has ended, and a ledger that cannot
// take it changes nothing but one warning: tavisk-update and tavisk-emulator as real processes.
#include "fixtures/ChildProcess.h"
#include "fixtures/ClosedPort.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "record/AttemptFacts.h"
#include "sim/EmulatorProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tavisk {
namespace {

namespace fs = std::filesystem;

constexpr int RUN_WAIT_MS = 120000; // safety bound only

finished_run RunUpdater(const std::vector<std::string>& arguments, int stream)
{
    return RunToEnd(TAVISK_UPDATE_PATH, arguments, stream, RUN_WAIT_MS);
}

std::vector<nlohmann::json> History(const std::string& ledger)
{
    const finished_run run = RunUpdater({"history", "--ledger", ledger, "--json"}, STDOUT_FILENO);
    std::vector<nlohmann::json> attempts;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json object = nlohmann::json::parse(line);
        if (object["event"] == "attempt")
            attempts.push_back(object);
    }
    return attempts;
}

struct LedgerEndToEnd : ::testing::Test {
    void SetUp() override
    {
        image = dir / "firmware.dat";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(imageBytes.data()), static_cast<std::streamsize>(imageBytes.size()));
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    const CTempDir scratch{"ledger-e2e"};
    const fs::path dir = scratch.Path();
    fs::path image;
    std::vector<uint8_t> imageBytes = MakeImageBytes(8192);
};

// Every attempt is recorded after it has ended: a success, a verify, a failure and each of
// several controllers at once, with the controller, the image and the log.
TEST_F(LedgerEndToEnd, EveryAttemptIsRecordedOnceItHasEnded)
{
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0"});
    CEmulatorProcess other({"--listen", "127.0.0.1:0"});
    CEmulatorProcess unplugged({"--listen", "127.0.0.1:0", "--fault", "3:50:close"});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    const std::optional<uint16_t> otherPort = other.ListeningPort();
    const std::optional<uint16_t> unpluggedPort = unplugged.ListeningPort();
    ASSERT_TRUE(port && otherPort && unpluggedPort);
    const std::string device = "tcp:127.0.0.1:" + std::to_string(*port);
    const std::string otherDevice = "tcp:127.0.0.1:" + std::to_string(*otherPort);
    const std::string unpluggedDevice = "tcp:127.0.0.1:" + std::to_string(*unpluggedPort);
    const std::string ledger = (dir / "desk" / "ledger.sqlite3").string();

    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } runs[] = {
        {{"flash", image.string(), "--device", device}, 0},
        {{"verify", image.string(), "--device", device}, 0},
        {{"flash", image.string(), "--device", unpluggedDevice}, 11},
        {{"flash", image.string(), "--device", device, "--device", otherDevice}, 0},
    };
    for (const auto& run : runs) {
        std::vector<std::string> arguments = run.arguments;
        arguments.insert(arguments.end(), {"--ledger", ledger, "--quiet"});
        const finished_run result = RunUpdater(arguments, STDERR_FILENO);
        EXPECT_EQ(result.exitCode, run.exitCode) << result.output;
        EXPECT_EQ(result.output.find("warning: the ledger"), std::string::npos) << result.output;
    }

    const std::vector<nlohmann::json> attempts = History(ledger);
    ASSERT_EQ(attempts.size(), 5u);
    // Newest first: the two of the last run, then the failure, the verify, the first update.
    const nlohmann::json& first = attempts[4];
    EXPECT_EQ(first["command"], "flash");
    EXPECT_EQ(first["outcome"], "success");
    EXPECT_EQ(first["exit_code"], 0);
    EXPECT_EQ(first["device"], device);
    EXPECT_EQ(first["controller_type"], "0x2015");
    EXPECT_EQ(first["image"], "firmware.dat");
    EXPECT_EQ(first["image_size"], imageBytes.size());
    EXPECT_EQ(first["image_sha256"], Sha256Hex(imageBytes));
    EXPECT_EQ(first["failed_at"], "");
    EXPECT_TRUE(fs::exists(first["log"].get<std::string>())) << first.dump();
    EXPECT_GE(first["ended_at"].get<std::string>(), first["started_at"].get<std::string>());
    EXPECT_EQ(attempts[3]["command"], "verify");
    EXPECT_EQ(attempts[2]["outcome"], "connection-lost");
    EXPECT_EQ(attempts[2]["exit_code"], 11);
    EXPECT_NE(attempts[2]["failed_at"], "") << attempts[2].dump();
    std::vector<std::string> several{attempts[0]["device"].get<std::string>(), attempts[1]["device"].get<std::string>()};
    std::sort(several.begin(), several.end());
    std::vector<std::string> expected{device, otherDevice};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(several, expected);
}

// A ledger that cannot be written never changes the update: the same exit code, the same log,
// one warning that says why (a PostgreSQL URL's password never shown).
TEST_F(LedgerEndToEnd, ALedgerThatCannotBeWrittenCostsOneWarningOnly)
{
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0"});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);
    const std::string device = "tcp:127.0.0.1:" + std::to_string(*port);
    const CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    const fs::path notAFolder = dir / "plain-file";
    std::ofstream(notAFolder) << "not a folder";
    const fs::path notALedger = dir / "notes.txt";
    std::ofstream(notALedger) << "these are somebody's notes, not a database, and they stay as they are\n";

    const struct {
        const char* name;
        std::string ledger;
        std::string shown; // in the warning
    } cases[] = {
        {"its folder is a file", (notAFolder / "ledger.sqlite3").string(), (notAFolder / "ledger.sqlite3").string()},
        {"a file that is no ledger", notALedger.string(), notALedger.string()},
        {"a PostgreSQL server that does not answer",
         "postgresql://desk:pa55-word@127.0.0.1:" + std::to_string(closed.Port()) + "/ledger",
         "postgresql://desk:***@127.0.0.1:" + std::to_string(closed.Port()) + "/ledger"},
    };
    for (const auto& c : cases) {
        const fs::path log = dir / (std::string(c.name) + ".txt");
        const finished_run run = RunUpdater({"flash", image.string(), "--device", device, "--ledger", c.ledger, "--log",
                                           log.string(), "--quiet"},
                                          STDERR_FILENO);
        EXPECT_EQ(run.exitCode, 0) << c.name << ":\n" << run.output;
        EXPECT_EQ(Occurrences(run.output, "\n"), 1u) << c.name << ":\n" << run.output;
        EXPECT_EQ(run.output.find('\t'), std::string::npos) << c.name << ": the server's indented lines kept\n"
                                                            << run.output;
        EXPECT_NE(run.output.find("warning: the ledger " + c.shown + " could not record this attempt"),
                  std::string::npos)
            << c.name << ":\n" << run.output;
        EXPECT_EQ(run.output.find("pa55-word"), std::string::npos) << run.output;
        EXPECT_TRUE(fs::file_size(log) > 0) << c.name;
    }
    std::ifstream notes(notALedger);
    std::string kept((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "these are somebody's notes, not a database, and they stay as they are\n");
}

} // namespace
} // namespace tavisk
