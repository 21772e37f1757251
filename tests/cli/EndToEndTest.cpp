// tavisk-update against tavisk-emulator, both as real processes over a real TCP connection.
#include "fixtures/Bytes.h"
#include "fixtures/MemoryImage.h"
#include "protocol/Frames.h"
#include "protocol/LogText.h"
#include "sim/EmulatorProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr int UPDATE_WAIT_MS = 120000; // safety bound only

struct process_result {
    int exitCode = -1;
    std::string errorOutput;
};

// Runs tavisk-update to its end, its standard error captured.
process_result RunUpdater(const std::vector<std::string>& arguments)
{
    CChildProcess updater(TAVISK_UPDATE_PATH, arguments, STDERR_FILENO);
    process_result result;
    result.errorOutput = updater.ReadToEnd(UPDATE_WAIT_MS);
    const std::optional<int> status = updater.Wait(UPDATE_WAIT_MS);
    if (status && WIFEXITED(*status))
        result.exitCode = WEXITSTATUS(*status);
    return result;
}

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct EndToEnd : ::testing::Test {
    fs::path dir;
    fs::path image;
    std::vector<uint8_t> imageBytes = MakeImageBytes(CONTENT);
    static constexpr uint32_t CONTENT = 16384;

    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("tavisk-e2e-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        image = dir / "firmware.dat";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(imageBytes.data()), static_cast<std::streamsize>(imageBytes.size()));
    }
    void TearDown() override { fs::remove_all(dir); }

    // The log the update of the whole image leaves when every request is answered at once.
    std::vector<uint8_t> ExpectedLog() const
    {
        std::u16string text = u"\xFEFF打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\nfileContent:" + HexText(CONTENT) +
                              u"---ret:1\r\n开始写入\r\n";
        reply_frame ack;
        ack.bytes[REPLY_MARKER_OFFSET] = FRAME_MARKER;
        ack.bytes[REPLY_CMD_OFFSET] = CMD_WRITE_DATA;
        for (uint32_t sent = 0; sent < CONTENT; sent += MAX_FRAME_DATA) {
            const uint32_t length = std::min<uint32_t>(MAX_FRAME_DATA, CONTENT + FIRMWARE_INNER_HEADER_LENGTH - sent);
            const built_frame built = BuildFrame(imageBytes.data() + FIRMWARE_HEADER_LENGTH + sent, length, sent,
                                                 CONTENT, CMD_WRITE_DATA, 0, EFrameCrc::OfData);
            text += ByteTraceLine(u"writebuffer:", built.frame) + u"ret1\r\niResult1\r\n" +
                    ByteTraceLine(u"readbuffer:", ack.bytes);
        }
        text += u"写入成功\r\n";
        return Utf16LeBytes(text);
    }
};

TEST_F(EndToEnd, FlashOverTheEmulatorLinkWritesTheRegionAndTheLog)
{
    const fs::path flashOut = dir / "flash.bin";
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--flash-out", flashOut.string()});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);

    const fs::path log = dir / "log" / "1.txt";
    const process_result run = RunUpdater({"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(*port),
                                           "--log", log.string(), "--quiet"});
    EXPECT_EQ(run.exitCode, 0) << run.errorOutput;
    EXPECT_EQ(run.errorOutput, "");
    emulator.Stop(SIGTERM);

    const std::vector<uint8_t> region(imageBytes.begin() + FIRMWARE_HEADER_LENGTH,
                                      imageBytes.begin() + FIRMWARE_HEADER_LENGTH + CONTENT);
    EXPECT_EQ(FileBytes(flashOut), region);
    EXPECT_EQ(FileBytes(log), ExpectedLog());
}

TEST_F(EndToEnd, FailuresEndWithTheirExitCodeAndMessage)
{
    const struct {
        const char* name;
        std::vector<std::string> emulatorOptions;
        int exitCode;
        std::string message;
    } cases[] = {
        {"controller pulled mid-write", {"--fault", "3:100:close"}, 11, "connection to the controller was lost"},
        {"controller pulled during identification", {"--fault", "8:1:close"}, 11, "lost during identification"},
        {"unsupported controller type", {"--type", "0x2018"}, 5, "reports type 0x2018"},
        {"block 2 read back wrong", {"--fault", "0xc3:1:wrong-crc"}, 9, "verifying block 2 failed"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options{"--listen", "127.0.0.1:0"};
        options.insert(options.end(), c.emulatorOptions.begin(), c.emulatorOptions.end());
        CEmulatorProcess emulator(options);
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port) << c.name;
        const process_result run = RunUpdater({"flash", image.string(), "--device",
                                               "tcp:127.0.0.1:" + std::to_string(*port), "--log",
                                               (dir / "1.txt").string(), "--quiet"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.errorOutput;
        EXPECT_NE(run.errorOutput.find(c.message), std::string::npos) << c.name << ": " << run.errorOutput;
        EXPECT_NE(run.errorOutput.find((dir / "1.txt").string()), std::string::npos) << c.name;
    }
}

TEST_F(EndToEnd, APartialLastBlockIsWrittenVerifiedAndCommitted)
{
    // 5000 bytes end inside block 1; the file goes on with the inner record and other bytes.
    // The last chunk carries 14 bytes past the region, which one controller keeps and another
    // does not: both hold a correct update.
    constexpr uint32_t content = 5000;
    std::vector<uint8_t> bytes = MakeImageBytes(content);
    bytes.insert(bytes.end(), 3000, 0xC3);
    const fs::path partial = dir / "partial.dat";
    std::ofstream(partial, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::vector<uint8_t> region(bytes.begin() + FIRMWARE_HEADER_LENGTH,
                                      bytes.begin() + FIRMWARE_HEADER_LENGTH + content);

    const struct {
        const char* name;
        std::vector<std::string> emulatorOptions;
    } cases[] = {
        {"bytes past the region dropped", {}},
        {"bytes past the region kept, doubled answers", {"--keep-past-region", "--fault", "3:0:doubled",
                                                         "--fault", "0xc3:0:doubled", "--fault", "8:0:doubled"}},
    };
    for (const auto& c : cases) {
        const fs::path flashOut = dir / "flash.bin";
        fs::remove(flashOut);
        std::vector<std::string> options{"--listen", "127.0.0.1:0", "--flash-out", flashOut.string()};
        options.insert(options.end(), c.emulatorOptions.begin(), c.emulatorOptions.end());
        CEmulatorProcess emulator(options);
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port) << c.name;
        const process_result run = RunUpdater({"flash", partial.string(), "--device",
                                               "tcp:127.0.0.1:" + std::to_string(*port), "--log",
                                               (dir / "1.txt").string(), "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.errorOutput;
        emulator.Stop(SIGTERM);
        EXPECT_EQ(FileBytes(flashOut), region) << c.name;
    }
}

TEST_F(EndToEnd, NoEmulatorListeningMeansNoController)
{
    const process_result run =
        RunUpdater({"flash", image.string(), "--device", "tcp:127.0.0.1:1", "--log", (dir / "1.txt").string()});
    EXPECT_EQ(run.exitCode, 4) << run.errorOutput;
    EXPECT_NE(run.errorOutput.find("no controller in update mode was found"), std::string::npos);
}

} // namespace
