#include "cli/InfoCommand.h"
#include "cli/Messages.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

namespace fs = std::filesystem;

TEST(InfoCommand, ShowsTheHeaderAndTheVerdict)
{
    const CTempDir dir("info");
    const fs::path image = dir.Path() / "firmware.dat";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        EExitCode code;
        std::vector<std::string> lines;
    } cases[] = {
        {"accepted", MakeImageBytes(4096), EExitCode::Success,
         {"version:         2.16", "beta:            no", "controller type: 0x2015", "content length:  4096 bytes",
          "accepted:        yes"}},
        {"other type", MakeImageBytes(4096, 0x2016), EExitCode::ImageRefused,
         {"controller type: 0x2016", "accepted:        no: the image"}},
        {"too short", std::vector<uint8_t>(10, 0), EExitCode::ImageRefused,
         {"accepted:        no: the image", "10 bytes long"}},
    };
    for (const auto& c : cases) {
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        std::ostringstream out;
        EXPECT_EQ(RunInfo(image, out), c.code) << c.name;
        for (const std::string& line : c.lines)
            EXPECT_NE(out.str().find(line), std::string::npos) << c.name << ": " << line << "\n" << out.str();
    }
}

TEST(InfoCommand, JsonGivesTheFieldsAsOneEventAndTheResult)
{
    const fs::path image = fs::temp_directory_path() / "tavisk-info-json-test.dat";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        EExitCode code;
        nlohmann::json fields; // every one must be in the image event
    } cases[] = {
        {"accepted", MakeImageBytes(4096), EExitCode::Success,
         {{"accepted", true}, {"version", "2.16"}, {"controllerType", "0x2015"}, {"contentLength", 4096}}},
        {"other type", MakeImageBytes(4096, 0x2016), EExitCode::ImageRefused,
         {{"accepted", false}, {"controllerType", "0x2016"}, {"refusal", "wrong-type"}}},
        {"too short", std::vector<uint8_t>(10, 0), EExitCode::ImageRefused,
         {{"accepted", false}, {"refusal", "shorter-than-header"}}},
    };
    for (const auto& c : cases) {
        std::ofstream(image, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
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
    fs::remove(image);
}

// In Chinese the result's message is translated, but what programs read stays English.
TEST(InfoCommand, JsonValuesStayEnglishInChinese)
{
    const fs::path image = fs::temp_directory_path() / "tavisk-info-json-chinese-test.dat";
    const std::vector<uint8_t> bytes = MakeImageBytes(4096, 0x2016);
    std::ofstream(image, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
    fs::remove(image);
}

} // namespace
