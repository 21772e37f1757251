#include "cli/commands/InfoCommand.h"
#include "cli/messages/Messages.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Each image once, with what the text and the JSON output must say of it.
struct info_case {
    const char* name;
    std::vector<uint8_t> bytes;
    EExitCode code;
    std::vector<std::string> lines; // in the text output
    nlohmann::json fields;          // every one must be in the JSON image event
};

std::vector<info_case> InfoCases()
{
    return {
        {"accepted", MakeImageBytes(4096), EExitCode::Success,
         {"version:         2.16", "beta:            no", "controller type: 0x2015", "content length:  4096 bytes",
          "accepted:        yes"},
         {{"accepted", true}, {"version", "2.16"}, {"controllerType", "0x2015"}, {"contentLength", 4096}}},
        {"other type", MakeImageBytes(4096, 0x2016), EExitCode::ImageRefused,
         {"controller type: 0x2016", "accepted:        no: the image"},
         {{"accepted", false}, {"controllerType", "0x2016"}, {"refusal", "wrong-type"}}},
        {"too short", std::vector<uint8_t>(10, 0), EExitCode::ImageRefused,
         {"accepted:        no: the image", "10 bytes long"},
         {{"accepted", false}, {"refusal", "shorter-than-header"}}},
    };
}

struct InfoCommand : ::testing::Test {
    const CTempDir dir{"info"};
    const fs::path image = dir.Path() / "firmware.dat";

    void WriteImage(const std::vector<uint8_t>& bytes) const
    {
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(InfoCommand, ShowsTheHeaderAndTheVerdict)
{
    for (const info_case& c : InfoCases()) {
        WriteImage(c.bytes);
        std::ostringstream out;
        EXPECT_EQ(RunInfo(image, out), c.code) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_NE(out.str().find(line), std::string::npos) << c.name << ": " << line << "\n" << out.str();
    }
}

TEST_F(InfoCommand, JsonGivesTheFieldsAsOneEventAndTheResult)
{
    for (const info_case& c : InfoCases()) {
        WriteImage(c.bytes);
        std::ostringstream out;
        EXPECT_EQ(RunInfo(image, out, true), c.code) << c.name;
        std::istringstream lines(out.str());
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << c.name;
        const nlohmann::json event = nlohmann::json::parse(line);
        EXPECT_EQ(event["event"], "image") << c.name;
        for (const auto& [key, value] : c.fields.items())
            EXPECT_EQ(event[key], value) << c.name << ": " << key;
        EXPECT_EQ(event.contains("refusal"), c.code != EExitCode::Success) << c.name;
        ASSERT_TRUE(std::getline(lines, line)) << c.name;
        const nlohmann::json result = nlohmann::json::parse(line);
        EXPECT_EQ(result["event"], "result") << c.name;
        EXPECT_EQ(result["exitCode"], ToInt(c.code)) << c.name;
        EXPECT_FALSE(std::getline(lines, line)) << c.name << ": nothing after the result";
    }
}

// In Chinese the result's message is translated, but what programs read stays English.
TEST_F(InfoCommand, JsonValuesStayEnglishInChinese)
{
    WriteImage(MakeImageBytes(4096, 0x2016));
    ChooseMessageLanguage(CFixedLanguage(LANGUAGE_CHINESE_PRC), TAVISK_UPDATE_PATH);
    std::ostringstream out;
    EXPECT_EQ(RunInfo(image, out, true), EExitCode::ImageRefused);
    UseEnglishMessages();
    std::istringstream lines(out.str());
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json event = nlohmann::json::parse(line);
    EXPECT_EQ(event["refusal"], "wrong-type") << line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::json result = nlohmann::json::parse(line);
    EXPECT_EQ(result["outcome"], "image-refused") << line;
    EXPECT_EQ(result["message"].get<std::string>().find("the image"), std::string::npos)
        << "the message for people is in Chinese: " << line;
}

} // namespace

} // namespace tavisk
