// `tavisk-update history` over an SQLite ledger in a scratch folder: the forms it prints and the
// ledger it cannot read.
#include "cli/commands/HistoryCommand.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"
#include "fixtures/ClosedPort.h"
#include "fixtures/TempDir.h"
#include "record/LedgerTime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace tavisk {
namespace {

attempt_record Row(const char* started, const std::string& serial, const std::string& location,
                   const std::string& outcome, int exitCode)
{
    attempt_record a;
    a.started = ParseUtcText(started).value();
    a.ended = a.started + std::chrono::milliseconds(9512);
    a.host = "desk-3";
    a.controllerSerial = serial;
    a.controllerLocation = location;
    a.controllerType = "0x2015";
    a.imageName = "firmware, \"final\".dat";
    a.imageSize = 16440;
    a.imageSha256 = std::string(64, 'c');
    a.imageVersion = "2.16";
    a.command = "flash";
    a.outcome = outcome;
    a.exitCode = exitCode;
    a.logPath = "/home/desk/.local/state/tavisk-update/2026-12-14_09-53-45.txt";
    return a;
}

struct HistoryCommand : ::testing::Test {
    void SetUp() override
    {
        UseEnglishMessages();
        ledger = (folder.Path() / "ledger.sqlite3").string();
        ASSERT_EQ(RecordAttempts({Row("2026-12-14T09:00:00.000Z", "", "tcp:127.0.0.1:5555", "success", 0),
                                  Row("2026-12-14T10:00:00.000Z", "SN-0001", "/dev/hidraw3", "verify-failed", 9),
                                  Row("2026-12-14T11:00:00.000Z", "",
                                      "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.4/1-2.4.3/1-2.4.3:1.0/"
                                      "0003:1209:3208.0042/hidraw/hidraw7",
                                      "connection-lost", 11)},
                                 ledger),
                  "");
    }

    std::string Run(EHistoryFormat format, int columns = 0, attempt_filter filter = {}, EExitCode expected = EExitCode::Success)
    {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunHistory({ledger, filter, format, columns}, out, err), expected) << err.str();
        return out.str();
    }

    CTempDir folder{"history"};
    std::string ledger;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(HistoryCommand, OnATerminalOneLineEachWithinItsWidthNewestFirst)
{
    for (const int columns : {80, 60, 0}) {
        const std::vector<std::string> lines = Lines(Run(EHistoryFormat::Lines, columns));
        ASSERT_EQ(lines.size(), 3u) << columns;
        EXPECT_TRUE(lines[0].starts_with("2026-12-14 11:00:00Z  connection-lost (11)")) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("2026-12-14 10:00:00Z  verify-failed (9)")) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("2026-12-14 09:00:00Z  success (0)")) << lines[2];
        // The serial number names a controller that has one.
        EXPECT_NE(lines[1].find("SN-0001"), std::string::npos) << lines[1];
        for (const std::string& line : lines)
            if (columns != 0)
                EXPECT_LE(DisplayColumns(line), static_cast<size_t>(columns - 1)) << columns << ": " << line;
            else
                EXPECT_NE(line.find("9.5 s"), std::string::npos) << line;
    }
}

TEST_F(HistoryCommand, JsonIsOneObjectPerAttemptThenTheResult)
{
    const std::vector<std::string> lines = Lines(Run(EHistoryFormat::Json, 80, {.outcome = "verify-failed"}));
    ASSERT_EQ(lines.size(), 2u);
    const nlohmann::json attempt = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(attempt["event"], "attempt");
    EXPECT_EQ(attempt["exit_code"], 9);
    EXPECT_EQ(attempt["outcome"], "verify-failed");
    EXPECT_EQ(attempt["device"], "/dev/hidraw3");
    EXPECT_EQ(attempt["serial"], "SN-0001");
    EXPECT_EQ(attempt["image_sha256"], std::string(64, 'c'));
    EXPECT_EQ(attempt["started_at"], "2026-12-14T10:00:00.000Z");
    EXPECT_EQ(attempt["duration_ms"], 9512);
    const nlohmann::json result = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["exitCode"], 0);
}

TEST_F(HistoryCommand, CsvHasAHeaderAndQuotesWhatNeedsIt)
{
    const std::vector<std::string> lines = Lines(Run(EHistoryFormat::Csv, 80, {.limit = 1}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("id,started_at,ended_at,duration_ms,host,serial,device,")) << lines[0];
    EXPECT_NE(lines[1].find(",\"firmware, \"\"final\"\".dat\","), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(",connection-lost,11,"), std::string::npos) << lines[1];
}

TEST_F(HistoryCommand, ALedgerNotMadeYetHoldsNothingAndIsNotMade)
{
    ledger = (folder.Path() / "none" / "ledger.sqlite3").string();
    EXPECT_EQ(Run(EHistoryFormat::Lines), "");
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "none"));
}

TEST_F(HistoryCommand, ALedgerThatCannotBeReadIsNamedWithoutItsPassword)
{
    const CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    const std::string port = std::to_string(closed.Port());
    ledger = "postgresql://desk:s3cret-word@127.0.0.1:" + port + "/ledger";
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunHistory({ledger, {}, EHistoryFormat::Json, 0}, out, err), EExitCode::LedgerUnreadable);
    EXPECT_NE(err.str().find("cannot read the ledger postgresql://desk:***@127.0.0.1:" + port + "/ledger"), std::string::npos)
        << err.str();
    EXPECT_EQ(err.str().find("s3cret-word"), std::string::npos) << err.str();
    EXPECT_EQ(nlohmann::json::parse(out.str())["exitCode"], 19);
}

TEST(HistoryFilters, MistypedFiltersAreNamed)
{
    UseEnglishMessages();
    std::string why;
    EXPECT_TRUE(ParseSince("2026-12-14T09:30", why));
    EXPECT_FALSE(ParseSince("last tuesday", why));
    EXPECT_NE(why.find("'last tuesday'"), std::string::npos) << why;
    EXPECT_TRUE(CheckOutcomeName("verify-failed", why));
    EXPECT_FALSE(CheckOutcomeName("verify_failed", why));
    EXPECT_NE(why.find("success, usage,"), std::string::npos) << why;
}

} // namespace
} // namespace tavisk
