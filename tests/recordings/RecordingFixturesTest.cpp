// Every recording in this folder replayed through the updater: each must give the exit code and
// the log's last line manifest.json names for it, with every recorded request sent as recorded.
#include "cli/commands/RecordingStart.h"
#include "fixtures/RecordedRun.h"
#include "fixtures/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Turns the manifest's UTF-8 into UTF-16 so that it compares with the log's text. The lead byte
// picks a sequence of one, two or three bytes: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9. Continuation
// bytes are taken unchecked, so the text has to be well-formed, with characters up to U+FFFF.
std::u16string FromUtf8(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if (c < 0xE0) {
            out.push_back(static_cast<char16_t>((c & 0x1F) << 6 | (text[i + 1] & 0x3F)));
            i += 2;
        } else {
            out.push_back(static_cast<char16_t>((c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

// The command is looked at before the arguments, so a recorded verify stays VerifyOnly even with
// --dry-run among them.
EUpdateMode RecordedMode(const recording_header& header)
{
    if (header.command == "verify")
        return EUpdateMode::VerifyOnly;
    for (const std::string& argument : header.arguments)
        if (argument == "--dry-run")
            return EUpdateMode::DryRun;
    return EUpdateMode::Update;
}

TEST(RecordingFixtures, EachReplaysToItsOutcome)
{
    const fs::path folder = TAVISK_RECORDINGS_DIR;
    std::ifstream in(folder / "manifest.json");
    // With exceptions turned off, an unreadable or malformed manifest becomes a discarded value,
    // which is no array and fails the assertion below instead of throwing.
    const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(manifest.is_array() && !manifest.empty()) << "manifest.json";
    CTempDir dir{"fixtures"};
    for (const nlohmann::json& entry : manifest) {
        const std::string name = entry.at("recording").get<std::string>();
        SCOPED_TRACE(name);
        std::string why;
        const std::optional<recording> recorded = ReadRecordingFile(folder / name, why);
        ASSERT_TRUE(recorded) << why;
        ASSERT_FALSE(recorded->cutShort);
        const fs::path image = folder / entry.at("image").get<std::string>();
        const std::optional<recorded_image> described = DescribeRecordedImage(image);
        ASSERT_TRUE(described && recorded->header.image) << image;
        // Checked before the replay: with another image the data chunks would differ from the
        // recorded ones, and the failure would seem to be the updater's.
        ASSERT_EQ(described->sha256, recorded->header.image->sha256) << "the image is not the one recorded";
        for (const EReplayPace pace : {EReplayPace::Fast, EReplayPace::Recorded}) {
            CReplayController replay(*recorded, pace);
            // Each pace gets its own log, so the last line that is checked cannot come from the
            // other run.
            const fs::path log = dir.Path() / (name + (pace == EReplayPace::Fast ? ".fast.txt" : ".paced.txt"));
            const command_run run =
                ReplayRun(replay, RecordedDevicePath(*recorded), {image, log, RecordedMode(recorded->header)});
            EXPECT_EQ(static_cast<int>(run.code), entry.at("exitCode").get<int>()) << run.err;
            EXPECT_TRUE(LastLogLine(run.log) == FromUtf8(entry.at("logEnd").get<std::string>()))
                << "the log does not end with the manifest's line";
            EXPECT_TRUE(replay.Exact()) << replay.Verdict();
        }
    }
}

} // namespace

} // namespace tavisk
