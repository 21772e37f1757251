// tavisk-update against tavisk-emulator, both as real processes over a real TCP connection.
#include "fixtures/Bytes.h"
#include "fixtures/ClosedPort.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "protocol/Frames.h"
#include "protocol/LogText.h"
#include "sim/EmulatorProcess.h"
#include "sim/HeldController.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Reached only if a process hangs. No test waits for this time to pass, so a slow machine does not
// change a result.
constexpr int UPDATE_WAIT_MS = 120000; // safety bound only

// Runs tavisk-update to its end, its standard error captured.
finished_run RunUpdater(const std::vector<std::string>& arguments)
{
    return RunToEnd(TAVISK_UPDATE_PATH, arguments, STDERR_FILENO, UPDATE_WAIT_MS);
}

// Widens each char to one code unit, which is right for ASCII only. The tests pass it port numbers
// and addresses.
std::u16string Ascii16(const std::string& text)
{
    return {text.begin(), text.end()};
}

// UTF-16LE code units as the bytes of a file.
std::string ToUtf16LeString(std::u16string_view text)
{
    // Two bytes for each unit, the low one first: U+FEFF becomes FF FE, the mark a log starts
    // with.
    std::string bytes;
    for (const char16_t unit : text)
        bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
}

std::vector<uint8_t> FileBytes(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, so a missing file shows up as a failed
    // comparison and not as an exception.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The update log as text.
std::u16string LogText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = FileBytes(path);
    std::u16string text;
    // Joins each pair of bytes, low byte first. The byte order mark stays in as the first unit,
    // and an odd byte at the end, as a log cut off mid-character would have, is left out.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return text;
}

// Gives each test a temporary folder of its own with a valid image in it. The members are
// initialised in the order they are declared, so scratch has to stand before dir, which is taken
// from it.
struct EndToEnd : ::testing::Test {
    const CTempDir scratch{"e2e"};
    const fs::path dir = scratch.Path();
    fs::path image;
    std::vector<uint8_t> imageBytes = MakeImageBytes(CONTENT);
    // The length of the firmware region inside the image, 0x4000 bytes. The image file is longer,
    // since the region is preceded by a header and followed by an inner record.
    static constexpr uint32_t CONTENT = 16384;

    void SetUp() override
    {
        image = dir / "firmware.dat";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(imageBytes.data()), static_cast<std::streamsize>(imageBytes.size()));
    }

    // The log the update of the whole image leaves when every request is answered at once.
    std::vector<uint8_t> ExpectedLog(uint16_t port) const
    {
        // The text is put together in the order of the update's steps: opening and reading the
        // image, one exchange for each chunk, then the ending line. The region length appears in
        // hexadecimal. The port is a parameter because the ending line names the device, and the
        // system picks a new port for each run.
        std::u16string text = u"\xFEFF打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\nfileContent:" + HexText(CONTENT) +
                              u"---ret:1\r\n开始写入\r\n";
        // The acknowledgement is all zeros but for the marker and the command it answers. It
        // carries no position, so the same frame serves for each chunk.
        reply_frame ack;
        ack.bytes[REPLY_MARKER_OFFSET] = FRAME_MARKER;
        ack.bytes[REPLY_CMD_OFFSET] = CMD_WRITE_DATA;
        // With 46 data bytes in a frame the 16384 bytes take 357 frames. The last one starts at
        // 16376, where 8 bytes of the region are left.
        for (uint32_t sent = 0; sent < CONTENT; sent += MAX_FRAME_DATA) {
            // The limit lies past the region by the length of the inner header, so the last frame
            // is filled up with the bytes that follow the region in the file instead of being cut
            // at 8.
            const uint32_t length = std::min<uint32_t>(MAX_FRAME_DATA, CONTENT + FIRMWARE_INNER_HEADER_LENGTH - sent);
            // The data pointer skips the file's header, while the position put into the frame
            // counts from the start of the region.
            const built_frame built = BuildFrame(imageBytes.data() + FIRMWARE_HEADER_LENGTH + sent, length, sent,
                                                 CONTENT, CMD_WRITE_DATA, 0, EFrameCrc::OfData);
            text += ByteTraceLine(u"writebuffer:", built.frame) + u"ret1\r\niResult1\r\n" +
                    ByteTraceLine(u"readbuffer:", ack.bytes);
        }
        text += u"写入成功\r\n升级结束:success---exitCode:0---device:tcp:127.0.0.1:" + Ascii16(std::to_string(port)) +
                u"\r\n";
        return Utf16LeBytes(text);
    }
};

TEST_F(EndToEnd, FlashOverTheEmulatorLinkWritesTheRegionAndTheLog)
{
    const fs::path flashOut = dir / "flash.bin";
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. The
    // emulator reports the port it got, and nothing can go on without it.
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--flash-out", flashOut.string()});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);

    const fs::path log = dir / "log" / "1.txt";
    fs::create_directories(log.parent_path()); // --log writes where it is told, and makes no folders
    const finished_run run = RunUpdater({"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(*port),
                                           "--log", log.string(), "--quiet"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    // The emulator is stopped before its flash file is read, so that the comparison is made on
    // what it leaves behind.
    emulator.Stop(SIGTERM);

    // What the flash must hold: the region alone, with neither the header in front of it nor the
    // bytes that the last frame carries past its end.
    const std::vector<uint8_t> region(imageBytes.begin() + FIRMWARE_HEADER_LENGTH,
                                      imageBytes.begin() + FIRMWARE_HEADER_LENGTH + CONTENT);
    EXPECT_EQ(FileBytes(flashOut), region);
    EXPECT_EQ(FileBytes(log), ExpectedLog(*port));

    // The expected log above is built with the updater's own frame and trace functions; its first
    // exchange, written out, keeps them honest: 46 bytes at position 0 of a 0x4000-byte region,
    // their CRC-16 0x10eb, and the controller's acknowledgement.
    const std::u16string firstExchange =
        u"开始写入\r\n"
        u"writebuffer:5 3 0 0 0 2e 0 eb 10 0 40 0 0 0 0 0 0 dc 4 65 aa 1f ad 1d 5a da e5 ac 1b 1e 5f 13 70 79 6c fd 10 "
        u"ff 19 af 60 1d 4 ac b4 1d 2 2b 46 78 73 3a f2 df 5f ae b7 8 59 d1 ee 39 10 0 \r\n"
        u"ret1\r\niResult1\r\n"
        u"readbuffer:0 5 0 0 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
        u"0 0 0 0 0 0 0 0 0 0 0 0 0 0 \r\n";
    EXPECT_NE(LogText(log).find(firstExchange), std::u16string::npos);
}

// A disk that fills up during an update: the log's file may not grow past 4096 bytes (the
// updater runs under prlimit, with SIGXFSZ ignored as a full disk sends no signal), so every
// write past that fails. The update itself is not the log's to stop: it ends in success, and the
// user is told that the log is incomplete.
TEST_F(EndToEnd, ALogThatStopsTakingWritesMidUpdateIsWarnedAbout)
{
    const fs::path prlimit = "/usr/bin/prlimit";
    ASSERT_TRUE(fs::exists(prlimit)) << "util-linux's prlimit caps the log's size";
    const fs::path flashOut = dir / "flash.bin";
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--flash-out", flashOut.string()});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);
    const fs::path log = dir / "full.txt";
    constexpr size_t cap = 4096;

    // An ignored signal stays ignored across fork and exec, while a handler would be reset.
    // Setting it here, just before the start, therefore reaches the updater through prlimit; the
    // test's own setting is put back right after.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    // prlimit sets the limit on itself and then executes the updater in its own place, so the
    // process waited for below is the updater and the status is its own.
    CChildProcess updater(prlimit.string(),
                          {"--fsize=" + std::to_string(cap), TAVISK_UPDATE_PATH, "flash", image.string(), "--device",
                           "tcp:127.0.0.1:" + std::to_string(*port), "--log", log.string(), "--quiet"},
                          STDERR_FILENO);
    sigaction(SIGXFSZ, &previous, nullptr);
    // The output is read to its end before the wait. In the other order an updater that fills the
    // pipe would block, and the wait would run into its time limit.
    const std::string errorOutput = updater.ReadToEnd(UPDATE_WAIT_MS);
    const std::optional<int> status = updater.Wait(UPDATE_WAIT_MS);
    ASSERT_TRUE(status && WIFEXITED(*status)) << errorOutput;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << errorOutput;
    EXPECT_NE(errorOutput.find("warning: some lines could not be written to the update log " + log.string()),
              std::string::npos)
        << errorOutput;
    emulator.Stop(SIGTERM);

    const std::vector<uint8_t> region(imageBytes.begin() + FIRMWARE_HEADER_LENGTH,
                                      imageBytes.begin() + FIRMWARE_HEADER_LENGTH + CONTENT);
    EXPECT_EQ(FileBytes(flashOut), region) << "the update went on";
    const std::vector<uint8_t> expected = ExpectedLog(*port);
    // If the whole log fitted under the limit no write would fail and the test would prove
    // nothing. One exchange takes several hundred bytes and there are 357, so the limit is met
    // early in the writing.
    ASSERT_GT(expected.size(), cap);
    // The write that crosses the limit is cut at exactly 4096 bytes, which may be in the middle of
    // a line. What is there must still be the plain beginning of the full log, with no later line
    // added after the gap.
    EXPECT_EQ(FileBytes(log), std::vector<uint8_t>(expected.begin(), expected.begin() + cap))
        << "the log holds what fitted, nothing garbled";
}

TEST_F(EndToEnd, FailuresEndWithTheirExitCodeAndMessage)
{
    // A fault reads as command, occurrence and kind: 3:100:close hangs up at the 100th write. An
    // occurrence of 0 is used where the fault is to hold for the command in general, so that
    // asking again does not help. The third erase is the one at 0x2000, after those at 0 and
    // 0x1000.
    const struct {
        const char* name;
        std::vector<std::string> emulatorOptions;
        int exitCode;
        std::string message;
    } cases[] = {
        {"controller pulled mid-write", {"--fault", "3:100:close"}, 11, "connection to the controller was lost"},
        {"controller pulled during identification", {"--fault", "8:1:close"}, 11, "lost during identification"},
        {"unsupported controller type", {"--type", "0x2018"}, 5, "reports type 0x2018"},
        {"first block read back wrong", {"--fault", "0xc3:1:wrong-crc"}, 9, "verifying block 1 of 2 failed"},
        {"flash layout unanswered", {"--fault", "0xc1:0:no-reply"}, 6, "did not describe its flash"},
        {"flash layout with no region", {"--erase-unit", "0"}, 6, "nothing was erased"},
        {"third erase refused", {"--fault", "4:3:status"}, 7, "erasing the controller's flash failed at address 0x2000"},
        {"writes refused", {"--fault", "3:0:status"}, 8, "did not acknowledge the firmware data"},
        {"head not saved", {"--fault", "0xc2:1:status"}, 10, "did not confirm committing"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options{"--listen", "127.0.0.1:0"};
        options.insert(options.end(), c.emulatorOptions.begin(), c.emulatorOptions.end());
        // A fresh emulator for each row, since both the count of commands that triggers a fault
        // and the flash contents belong to the process.
        CEmulatorProcess emulator(options);
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port) << c.name;
        const finished_run run = RunUpdater({"flash", image.string(), "--device",
                                               "tcp:127.0.0.1:" + std::to_string(*port), "--log",
                                               (dir / "1.txt").string(), "--quiet"});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
        // The failure message names the log even under --quiet, so that a user knows where to
        // look.
        EXPECT_NE(run.output.find((dir / "1.txt").string()), std::string::npos) << c.name;
    }
}

TEST_F(EndToEnd, APartialLastBlockIsWrittenVerifiedAndCommitted)
{
    // 5000 bytes end inside block 1; the file goes on with the inner record and other bytes.
    // The last chunk carries 14 bytes past the region, which one controller keeps and another
    // does not: both hold a correct update.
    constexpr uint32_t content = 5000;
    std::vector<uint8_t> bytes = MakeImageBytes(content);
    // The last frame is filled from the bytes behind the region, so there have to be some. 108
    // frames of 46 bytes cover 4968 bytes; the next holds the remaining 32 and 14 more from beyond
    // the region.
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
        // Without this the second row could pass on the file that the first one left.
        fs::remove(flashOut);
        std::vector<std::string> options{"--listen", "127.0.0.1:0", "--flash-out", flashOut.string()};
        options.insert(options.end(), c.emulatorOptions.begin(), c.emulatorOptions.end());
        CEmulatorProcess emulator(options);
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port) << c.name;
        const finished_run run = RunUpdater({"flash", partial.string(), "--device",
                                               "tcp:127.0.0.1:" + std::to_string(*port), "--log",
                                               (dir / "1.txt").string(), "--quiet"});
        EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.output;
        emulator.Stop(SIGTERM);
        // The whole file is compared, so its length counts too: a controller that kept the 14
        // extra bytes must still give back exactly 5000.
        EXPECT_EQ(FileBytes(flashOut), region) << c.name;
    }
}

TEST_F(EndToEnd, NoEmulatorListeningMeansNoControllerAndSaysWhy)
{
    const CClosedPort closed;
    // Port 0 would mean that no closed port could be found, and the address would name nothing to
    // connect to.
    ASSERT_NE(closed.Port(), 0);
    const finished_run run =
        RunUpdater({"flash", image.string(), "--device", closed.Address(), "--log", (dir / "1.txt").string()});
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_NE(run.output.find("nothing is listening at 127.0.0.1:" + std::to_string(closed.Port()) +
                                   ": connection refused"),
              std::string::npos)
        << run.output;
    // The advice on button presses is for controllers on USB; for a TCP address it would mislead.
    EXPECT_EQ(run.output.find("LB + RB"), std::string::npos) << "no USB advice: " << run.output;
}

TEST_F(EndToEnd, ALogPathThatIsTheImageIsRefusedBeforeAnythingHappens)
{
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--flash-out", (dir / "flash.bin").string()});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);
    fs::create_symlink(image, dir / "symbolic.txt");
    // A symbolic link can be resolved to the image's path, but a hard link is a second name of
    // equal standing. Only a comparison of the files themselves, not of their paths, finds it.
    fs::create_hard_link(image, dir / "hard.txt");
    const struct {
        const char* name;
        fs::path log;
    } cases[] = {
        {"the image itself", image},
        {"a symbolic link to it", dir / "symbolic.txt"},
        {"a hard link to it", dir / "hard.txt"},
    };
    for (const auto& c : cases) {
        const finished_run run = RunUpdater({"flash", image.string(), "--device",
                                               "tcp:127.0.0.1:" + std::to_string(*port), "--log", c.log.string()});
        EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find("is the image"), std::string::npos) << c.name << ": " << run.output;
        // Checked after each row, because writing a log there would destroy the very firmware the
        // user wants to send.
        EXPECT_EQ(FileBytes(image), imageBytes) << c.name;
    }
    emulator.Stop(SIGTERM);
    EXPECT_FALSE(fs::exists(dir / "flash.bin")) << "nothing was written to the controller";
}

TEST_F(EndToEnd, TwoAttemptsLeaveTwoLogs)
{
    const fs::path state = dir / "state";
    // The updater inherits this environment, so its logs go into the scratch folder, where they
    // can be counted, and not among the user's own.
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    const finished_run first = RunUpdater({"flash", (dir / "mistyped.dat").string(), "--simulate", "--quiet"});
    // The same command again at once. Both runs may fall into the same second, so a name made only
    // from the time would not keep the two logs apart.
    const finished_run second = RunUpdater({"flash", (dir / "mistyped.dat").string(), "--simulate", "--quiet"});
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(first.exitCode, 3) << first.output;
    EXPECT_EQ(second.exitCode, 3) << second.output;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(state / "tavisk-update"))
        logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_NE(first.output, second.output) << "each names its own log";
    for (const fs::path& log : logs) {
        // A refused image leaves two lines, the attempt to open it and the ending. The line for a
        // successful opening must be absent.
        EXPECT_EQ(FileBytes(log), Utf16LeBytes(u"\xFEFF打开文件\r\n升级结束:image-refused---exitCode:3---device:"
                                               u"sim:virtual-controller\r\n"))
            << log;
        // Each side is true when that run does not name this log. They must differ, so each log is
        // named by exactly one of the two runs.
        EXPECT_NE(first.output.find(log.string()) == std::string::npos,
                  second.output.find(log.string()) == std::string::npos)
            << log;
    }
}

TEST_F(EndToEnd, WithNoStateFolderTheLogGoesToTheCurrentFolderAndNothingThereIsRemoved)
{
    const fs::path documents = dir / "documents";
    fs::create_directories(documents);
    // Logs of earlier attempts made here, and the user's own notes named by date.
    for (int day = 1; day <= 25; ++day) {
        // The zero in front keeps the names in the form of a date: day 3 gives 2026-11-03.
        const std::string date = "2026-11-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        // Starts like a real log, with the byte order mark and the first line. The file written
        // next to it has the same form of name but plain text in it, so neither the name nor the
        // contents may lead to a removal here.
        std::ofstream(documents / (date + "_12-00-00.txt"), std::ios::binary)
            << std::string("\xFF\xFE", 2) << ToUtf16LeString(u"打开文件\r\n");
        std::ofstream(documents / (date + "_18-00-00.txt")) << "what I did that day";
    }
    const char* home = std::getenv("HOME");
    // The values are copied because the pointer from getenv need not stay valid once the
    // environment changes. Afterwards the pointer serves only to tell a variable that was unset
    // from one that was empty.
    const std::string savedHome = home != nullptr ? home : "";
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string savedState = state != nullptr ? state : "";
    const fs::path savedFolder = fs::current_path();
    unsetenv("HOME");
    unsetenv("XDG_STATE_HOME");
    // The current folder belongs to the whole process and is inherited by the updater. It is set
    // back right after the run, before the checks, so that a failed one cannot leave later tests
    // in this folder.
    fs::current_path(documents);
    const finished_run run = RunUpdater({"flash", (dir / "mistyped.dat").string(), "--simulate"});
    fs::current_path(savedFolder);
    if (home != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    if (state != nullptr)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    EXPECT_EQ(run.exitCode, 3) << run.output;
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(documents))
        ++files;
    // 25 days with two files each make 50, and the new log is the 51st. A smaller number would
    // mean that something was removed or overwritten.
    EXPECT_EQ(files, 51u) << "the new log beside all that was there";
    // The slash and the 2 are the start of a file name that begins with the year, directly inside
    // the current folder.
    EXPECT_NE(run.output.find("The update log is at " + documents.string() + "/2"), std::string::npos)
        << run.output;
}


// Threads of a running process.
size_t ThreadCount(pid_t pid)
{
    // Linux lists one folder entry for each thread. If the process is already gone the listing
    // fails and the count is 0, which the caller sees as different from 1.
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

TEST_F(EndToEnd, CtrlCMidWriteStopsWithoutCommittingAndSaysSoInTheLog)
{
    // The signal comes while the 100th write waits for its answer. The updater has one thread,
    // so the signal is handled before that answer can be read: the update stops after that
    // exchange, whatever the speed of the machine.
    constexpr uint32_t heldWrite = 100;
    // All three signals take the same path and give the same code. 130 is the usual shell value
    // for an interrupt, 128 + 2, and is kept for the other two as well.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        CHeldController controller(heldWrite);
        const std::string address = controller.Address();
        const fs::path log = dir / "interrupted.txt";
        CChildProcess updater(TAVISK_UPDATE_PATH,
                              {"flash", image.string(), "--device", address, "--log", log.string(),
                               "--quiet"},
                              STDERR_FILENO);
        // Returns once the 100th write has arrived and its answer is being held back. A signal
        // sent earlier could stop the update at some other write, and the count below would depend
        // on timing.
        ASSERT_TRUE(controller.AwaitHeld()) << signal;
        ASSERT_EQ(ThreadCount(updater.Pid()), 1u) << "the reasoning above needs one thread";
        // The order is the point of the test: the signal is sent first and the answer released
        // second. Released first, the answer could be read and the 101st write sent before the
        // signal came.
        updater.Signal(signal);
        controller.Release();
        const std::string errorOutput = updater.ReadToEnd(UPDATE_WAIT_MS);
        const std::optional<int> status = updater.Wait(UPDATE_WAIT_MS);
        ASSERT_TRUE(status && WIFEXITED(*status)) << signal;
        EXPECT_EQ(WEXITSTATUS(*status), 130) << signal << ": " << errorOutput;

        const CVirtualController& received = controller.Controller();
        // Exactly 100: the exchange under way is completed, because the controller already has
        // that frame, and the next one is not begun.
        EXPECT_EQ(received.CommandCount(0x03), heldWrite) << signal << ": no write after the one in flight";
        EXPECT_EQ(received.CommandCount(0xC3), 0u) << signal << ": nothing verified";
        EXPECT_EQ(received.CommandCount(0xC2), 0u) << signal << ": no head commit";
        EXPECT_EQ(received.CommandCount(0x07), 0u) << signal << ": no end of update";
        // The controller's own state is asked as well as the counts: without a committed head and
        // an end of update it does not take the half-written firmware for a finished one.
        EXPECT_FALSE(received.HeadSaved()) << signal;
        EXPECT_FALSE(received.UpdateEnded()) << signal;

        const std::u16string text = LogText(log);
        EXPECT_NE(text.find(u"writebuffer:5 3 0 "), std::u16string::npos) << signal << ": writing had begun";
        const std::u16string last = u"升级中断\r\n升级结束:interrupted---exitCode:130---device:" +
                                    Ascii16(address) + u"\r\n";
        // Guards the subtraction in the next line, which would wrap around to a huge number if the
        // log were shorter than the expected ending.
        ASSERT_GT(text.size(), last.size());
        EXPECT_EQ(text.substr(text.size() - last.size()), last) << signal;
    }
}

TEST_F(EndToEnd, AReaderThatQuitsDoesNotStopTheUpdate)
{
    const fs::path flashOut = dir / "flash.bin";
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--flash-out", flashOut.string()});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);
    const fs::path log = dir / "piped.txt";
    CChildProcess updater(TAVISK_UPDATE_PATH,
                          {"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(*port), "--log",
                           log.string()},
                          STDOUT_FILENO);
    // Waiting for a first line makes sure that the updater has begun to print, so its later lines
    // meet a pipe with no reader.
    ASSERT_TRUE(updater.ReadLine(UPDATE_WAIT_MS)); // `| head -1`
    updater.CloseOutput();
    const std::optional<int> status = updater.Wait(UPDATE_WAIT_MS);
    ASSERT_TRUE(status);
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. A normal
    // exit shows that the updater does not die of it halfway through the flash.
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    emulator.Stop(SIGTERM);
    const std::vector<uint8_t> region(imageBytes.begin() + FIRMWARE_HEADER_LENGTH,
                                      imageBytes.begin() + FIRMWARE_HEADER_LENGTH + CONTENT);
    EXPECT_EQ(FileBytes(flashOut), region);
    // The log has to be complete too: the lost output must have no effect on what is written to
    // the file.
    EXPECT_EQ(FileBytes(log), ExpectedLog(*port));
}

finished_run RunCapturing(const std::vector<std::string>& arguments, int stream)
{
    return RunToEnd(TAVISK_UPDATE_PATH, arguments, stream, UPDATE_WAIT_MS);
}

// verify, a dry run and --json against one emulator that keeps its flash between the runs, and a
// --json failure against one that hangs up mid-write: every line on standard output is a JSON
// object with an "event", and the last one's exitCode is the process's.
TEST_F(EndToEnd, VerifyDryRunAndJsonOverTheEmulatorLink)
{
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0"});
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port);
    // A second emulator for the failure, so that the hang-up does not disturb the flash that the
    // other runs build upon.
    CEmulatorProcess unplugged({"--listen", "127.0.0.1:0", "--fault", "3:100:close"});
    const std::optional<uint16_t> unpluggedPort = unplugged.ListeningPort();
    ASSERT_TRUE(unpluggedPort);
    const std::string device = "tcp:127.0.0.1:" + std::to_string(*port);
    const std::string log = (dir / "1.txt").string();

    // The order of the rows matters, since they share one flash. The verify after the dry run must
    // fail just as the first one did, which shows that the dry run wrote nothing; only the update
    // makes the last verify succeed.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string lastMessage;
    } runs[] = {
        {"verify before any update", {"verify", image.string(), "--device", device}, 9, "4 of 4 blocks differ"},
        {"dry run", {"flash", image.string(), "--device", device, "--dry-run"}, 0, "Nothing was erased or written"},
        {"verify after the dry run", {"verify", image.string(), "--device", device}, 9, "4 of 4 blocks differ"},
        {"update", {"flash", image.string(), "--device", device}, 0, "written, verified and committed"},
        {"verify after the update", {"verify", image.string(), "--device", device}, 0, "all 4 blocks match"},
        {"pulled out mid-write",
         {"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(*unpluggedPort)},
         11,
         "connection to the controller was lost"},
    };
    for (const auto& run : runs) {
        std::vector<std::string> arguments = run.arguments;
        arguments.insert(arguments.end(), {"--log", log, "--json"});
        const finished_run captured = RunCapturing(arguments, STDOUT_FILENO);
        EXPECT_EQ(captured.exitCode, run.exitCode) << run.name << ":\n" << captured.output;
        std::istringstream lines(captured.output);
        nlohmann::json last;
        // Each line is parsed on its own, so a stray line of plain text fails the test. After the
        // loop last holds the final object, which has to be the result.
        for (std::string line; std::getline(lines, line);) {
            ASSERT_NO_THROW(last = nlohmann::json::parse(line)) << run.name << ": " << line;
            EXPECT_TRUE(last.contains("event")) << run.name << ": " << line;
        }
        EXPECT_EQ(last["event"], "result") << run.name;
        EXPECT_EQ(last["exitCode"], captured.exitCode) << run.name;
        EXPECT_EQ(last["log"], log) << run.name;
        EXPECT_NE(last["message"].get<std::string>().find(run.lastMessage), std::string::npos)
            << run.name << ": " << last.dump();
    }
}

// Four controllers updated at once, one of them pulled out mid-write: the other three hold the
// image, the summary and the JSON result name the one that failed, and the exit code says some did.
TEST_F(EndToEnd, FourControllersAtOnceWithOneUnpluggedMidWrite)
{
    for (const bool json : {false, true}) {
        started_emulators emulators = StartEmulators(4, [&](int i) {
            std::vector<std::string> options{"--flash-out", (dir / ("flash" + std::to_string(i) + ".bin")).string()};
            // Only the third controller gets the fault. Its place in the middle shows that those
            // before and after it are both carried through.
            if (i == 2)
                options.insert(options.end(), {"--fault", "3:100:close"});
            return options;
        });
        const std::vector<std::string>& addresses = emulators.addresses;
        ASSERT_EQ(addresses.size(), 4u);
        std::vector<std::string> arguments{"flash", image.string()};
        for (const std::string& address : addresses)
            arguments.insert(arguments.end(), {"--device", address});
        if (json)
            arguments.push_back("--json");
        // No --log is given, since one file could not serve four controllers. The logs go to the
        // state folder instead, which the JSON check at the end relies on.
        const std::string home = (dir / "state").string();
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);
        const finished_run run = RunCapturing(arguments, STDOUT_FILENO);
        ::unsetenv("XDG_STATE_HOME");
        for (auto& emulator : emulators.processes)
            emulator->Stop(SIGTERM);

        // 14 is the code of the run as a whole when some controllers failed. The reason for the
        // one that did, 11, appears only in its own row or JSON entry.
        EXPECT_EQ(run.exitCode, 14) << run.output;
        const std::vector<uint8_t> region(imageBytes.begin() + FIRMWARE_HEADER_LENGTH,
                                          imageBytes.begin() + FIRMWARE_HEADER_LENGTH + CONTENT);
        for (size_t i = 0; i < 4; ++i) {
            // The flash of the third controller is left out, because it was cut off during the
            // writing and its contents are not defined by this test.
            if (i != 2) {
                EXPECT_EQ(FileBytes(dir / ("flash" + std::to_string(i) + ".bin")), region) << i << " json " << json;
            }
        }
        if (!json) {
            // The summary: one row per controller with its outcome.
            for (size_t i = 0; i < 4; ++i) {
                // Searches from the end, because progress lines may start with the same address.
                // The space after it keeps port 4000 from matching a row for port 40001.
                const size_t row = run.output.rfind("\n" + addresses[i] + " ");
                ASSERT_NE(row, std::string::npos) << addresses[i] << "\n" << run.output;
                // Cuts out this one row, so that the outcome of another controller cannot satisfy
                // the check.
                const std::string line = run.output.substr(row + 1, run.output.find('\n', row + 1) - row - 1);
                EXPECT_NE(line.find(i == 2 ? "connection-lost (11)" : "success (0)"), std::string::npos) << line;
            }
            continue;
        }
        std::istringstream lines(run.output);
        nlohmann::json last;
        for (std::string line; std::getline(lines, line);) {
            ASSERT_NO_THROW(last = nlohmann::json::parse(line)) << line;
            EXPECT_TRUE(last.contains("event")) << line;
        }
        EXPECT_EQ(last["event"], "result");
        EXPECT_EQ(last["exitCode"], 14);
        ASSERT_EQ(last["controllers"].size(), 4u) << last.dump();
        for (size_t i = 0; i < 4; ++i) {
            // The entries come in the order of the --device options, so the index identifies the
            // controller here as it did when the emulators were started.
            EXPECT_EQ(last["controllers"][i]["controller"], addresses[i]);
            EXPECT_EQ(last["controllers"][i]["exitCode"], i == 2 ? 11 : 0) << last.dump();
            EXPECT_NE(last["controllers"][i]["log"].get<std::string>().find(home), std::string::npos);
        }
    }
}

#ifdef TAVISK_TEST_HIDAPI_PATH
// Controllers "attached by USB" without a device: tavisk-update runs with a stand-in for the
// hidapi library (tests/cli/HidapiOverEmulators.cpp) whose controllers are emulators, so that
// choosing among several attached controllers is reached end to end.
class CUsbStandIn {
public:
    // Sets the environment for processes started while the object lives. The preload has no effect
    // on the test itself, because the loader reads it only when a program starts. The ports are
    // joined by commas, such as 4001,4002, and their order gives the numbers in paths like
    // emulated-hid:1.
    explicit CUsbStandIn(const std::vector<std::string>& emulatorPorts)
    {
        std::string ports;
        for (const std::string& port : emulatorPorts)
            ports += (ports.empty() ? "" : ",") + port;
        ::setenv("TAVISK_TEST_HID_PORTS", ports.c_str(), 1);
        ::setenv("LD_PRELOAD", TAVISK_TEST_HIDAPI_PATH, 1);
        // Under AddressSanitizer the stand-in is loaded before its runtime; that is wanted here.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // An empty optional means that the variable was not set, which is not the same as set to
        // nothing; the destructor needs to know which.
        m_AsanOptions = asan != nullptr ? std::optional<std::string>(asan) : std::nullopt;
        // Added behind the options already there, with a colon between, so that the settings of
        // the person running the tests stay in force.
        const std::string options = (asan != nullptr ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    }
    ~CUsbStandIn()
    {
        ::unsetenv("TAVISK_TEST_HID_PORTS");
        ::unsetenv("LD_PRELOAD");
        if (m_AsanOptions)
            ::setenv("ASAN_OPTIONS", m_AsanOptions->c_str(), 1);
        else
            ::unsetenv("ASAN_OPTIONS");
    }
    // A copy would undo the environment a second time, perhaps while another object still depends
    // on it.
    CUsbStandIn(const CUsbStandIn&) = delete;
    CUsbStandIn& operator=(const CUsbStandIn&) = delete;

private:
    std::optional<std::string> m_AsanOptions;
};

TEST_F(EndToEnd, SeveralControllersAttachedByUsbAreChosenBetweenNeverGuessed)
{
    const std::string image1 = image.string();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool secondPulledOut;
        int exitCode;
        std::string message;
        std::vector<bool> updated; // which of the two controllers holds the image afterwards
    } cases[] = {
        {"two attached, none chosen", {"flash", image1}, false, 13,
         "2 controllers are attached in update mode; choose one with --path", {false, false}},
        {"one chosen with --path", {"flash", image1, "--path", "emulated-hid:1"}, false, 0,
         "Updated successful!", {false, true}},
        // The stand-in's interfaces belong to no USB device the system knows: --all does not guess.
        {"--all over interfaces of unknown devices", {"flash", image1, "--all"}, false, 13,
         "2 controller interfaces are attached in update mode, and this system does not tell which controller each "
         "belongs to",
         {false, false}},
        {"both paths, the second pulled out mid-write",
         {"flash", image1, "--path", "emulated-hid:0", "--path", "emulated-hid:1"}, true, 14, "connection-lost (11)",
         {true, false}},
    };
    for (const auto& c : cases) {
        started_emulators emulators = StartEmulators(2, [&](int i) {
            std::vector<std::string> options{"--flash-out", (dir / ("usb" + std::to_string(i) + ".bin")).string()};
            if (i == 1 && c.secondPulledOut)
                options.insert(options.end(), {"--fault", "3:100:close"});
            return options;
        });
        ASSERT_EQ(emulators.addresses.size(), 2u) << c.name;
        std::vector<std::string> ports;
        for (const std::string& address : emulators.addresses)
            ports.push_back(address.substr(address.rfind(':') + 1));
        const std::string home = (dir / "state").string();
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);
        finished_run run;
        {
            // Lives until the updater has ended, and is gone before the emulators are stopped and
            // the results checked.
            const CUsbStandIn usb(ports);
            // The refusal to guess is said on standard error, the rest on standard output.
            CChildProcess updater(TAVISK_UPDATE_PATH, c.arguments, c.exitCode == 13 ? STDERR_FILENO : STDOUT_FILENO);
            run.output = updater.ReadToEnd(UPDATE_WAIT_MS);
            const std::optional<int> status = updater.Wait(UPDATE_WAIT_MS);
            if (status && WIFEXITED(*status))
                run.exitCode = WEXITSTATUS(*status);
        }
        ::unsetenv("XDG_STATE_HOME");
        for (auto& emulator : emulators.processes)
            emulator->Stop(SIGTERM);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ":\n" << run.output;
        const std::vector<uint8_t> region(imageBytes.begin() + FIRMWARE_HEADER_LENGTH,
                                          imageBytes.begin() + FIRMWARE_HEADER_LENGTH + CONTENT);
        for (size_t i = 0; i < 2; ++i) {
            const fs::path flashOut = dir / ("usb" + std::to_string(i) + ".bin");
            // False covers two cases, a controller that was left alone and has no file, and one
            // whose file is only partly written. Where no choice was made both must be false.
            EXPECT_EQ(fs::exists(flashOut) && FileBytes(flashOut) == region, c.updated[i]) << c.name << ": controller " << i;
            // The next row expects some controllers to hold nothing, and a file kept from this one
            // would look like an update.
            fs::remove(flashOut);
        }
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ":\n" << run.output;
    }
}
#endif

TEST_F(EndToEnd, CommandLineMistakesAreNamedPlainly)
{
    const std::string file = image.string();
    // The numbers probe the edges of --timeout: text, nothing, zero, negative, and 1 followed by
    // 300 zeros, which a double can still hold but no wait can last. Other rows write one address
    // or path in two ways, so comparing the words alone would not find that they name the same
    // controller.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"flsh", file}, "'flsh' is not a command; the commands are flash, verify, info, list"},
        {{}, "no command given; the commands are flash, verify, info, list"},
        {{"flash", file, "--wait", "--timeout", "abc"}, "--timeout abc: give the number of seconds to wait"},
        {{"flash", file, "--wait", "--timeout", "-1"}, "give the number of seconds to wait"},
        {{"flash", file, "--wait", "--timeout", "1" + std::string(300, '0')}, "give the number of seconds to wait"},
        {{"flash", file, "--timeout", "5"}, "--timeout only applies with --wait"},
        {{"list", "--device", "tcp:127.0.0.1:1", "--device", "tcp:127.0.0.1:2"},
         "list looks at one controller or at all of them: give --device or --path at most once"},
        {{"flash", file, "--device", "tcp:127.0.0.1:1", "--device", "tcp:localhost:1"},
         "--device tcp:127.0.0.1:1 and --device tcp:localhost:1 name the same controller"},
        {{"flash", file, "--path", "/dev/null", "--path", "/dev/zero", "--path", "/dev/../dev/null"},
         "--path /dev/null and --path /dev/../dev/null name the same controller"},
        {{"flash", file, "--device", "tcp:" + std::string(100000, 'a') + ":1"},
         "the host name is longer than 253 characters"},
        {{"flash", file, "--device", "tcp:127.0.0.1:" + std::string(100000, '1')}, "the port must be"},
        {{"flash", file, "--path", "/dev/" + std::string(100000, 'a'), "--path", "/dev/null"},
         "a path is at most 4096 characters long"},
        {{"flash", file, "--timeout", ""}, "--timeout only applies with --wait"},
        {{"flash", file, "--wait", "--timeout", ""}, "--timeout \"\": give the number of seconds to wait"},
        {{"flash", file, "--wait", "--timeout", "0"}, "--timeout 0: give the number of seconds to wait"},
        {{"flash", file, "--wait", "--timeout=-0.5"}, "--timeout -0.5: give the number of seconds to wait"},
    };
    for (const auto& c : cases) {
        const finished_run run = RunCapturing(c.arguments, STDERR_FILENO);
        // An empty command line has no first word to show. Only the first word is printed, because
        // some rows carry arguments of 100000 characters.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(run.exitCode, 2) << shown << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << shown << ": " << run.output;
        // The bound holds for the rows with very long arguments as well: the message has to
        // describe the mistake without repeating the whole argument.
        EXPECT_LT(run.output.size(), 300u) << shown << ": " << run.output;
    }
}

// With --json, a command line found wrong once --json was read still ends with the result line,
// its exitCode the process's.
TEST_F(EndToEnd, JsonRunsThatEndInAUsageErrorEndWithTheResult)
{
    const std::string file = image.string();
    // Should a usage error ever be missed, these refuse at once instead of reaching someone.
    const CClosedPort closed1;
    const CClosedPort closed2;
    const std::string first = closed1.Address();
    const std::string second = closed2.Address();
    // In each row --json stands before whatever is wrong, or before the place where something is
    // missing, so it has been read by the time the mistake is found.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
    } cases[] = {
        {{"flash", file, "--json", "--timeout", "5"}, 2},
        {{"flash", file, "--json", "--wait", "--timeout", "abc"}, 2},
        {{"flash", file, "--json", "--device", first, "--device", second, "--wait"}, 2},
        {{"verify", file, "--json", "--device", first, "--device", second}, 2},
        {{"verify", file, "--json", "--device", "not-an-address"}, 2},
        {{"flash", file, "--json", "--device", "tcp:127.0.0.1:1", "--device", "tcp:localhost:1"}, 2},
        {{"list", "--json", "--path", "/dev/null", "--path", "/dev/zero"}, 2},
        {{"flash", file, "--json", "--wait", "--timeout", ""}, 2},
        {{"flash", "--json"}, 2},
        {{"info", file, "--json", "--no-such-option"}, 2},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& word : c.arguments)
            shown += word + " ";
        const finished_run run = RunCapturing(c.arguments, STDOUT_FILENO);
        EXPECT_EQ(run.exitCode, c.exitCode) << shown;
        std::istringstream lines(run.output);
        std::vector<nlohmann::json> events;
        for (std::string line; std::getline(lines, line);)
            ASSERT_NO_THROW(events.push_back(nlohmann::json::parse(line))) << shown << ": " << line;
        // Exactly one line: the run must fail before any event of an actual update is reported,
        // and the result must not be given twice.
        ASSERT_EQ(events.size(), 1u) << shown << ":\n" << run.output;
        EXPECT_EQ(events[0]["event"], "result") << shown;
        // Compared with the code of the process and not with the table, so that a script may rely
        // on either one.
        EXPECT_EQ(events[0]["exitCode"], run.exitCode) << shown;
        EXPECT_EQ(events[0]["outcome"], "usage") << shown;
        EXPECT_FALSE(events[0]["message"].get<std::string>().empty()) << shown;
    }
}

TEST_F(EndToEnd, HelpShowsTheExitCodesOnce)
{
    const finished_run main = RunCapturing({"--help"}, STDOUT_FILENO);
    EXPECT_EQ(main.exitCode, 0);
    EXPECT_EQ(Occurrences(main.output, "Exit codes:"), 1u) << main.output;
    EXPECT_NE(main.output.find("130"), std::string::npos) << main.output;
    for (const char* command : {"flash", "info", "list"}) {
        const finished_run help = RunCapturing({command, "--help"}, STDOUT_FILENO);
        EXPECT_EQ(help.exitCode, 0) << command;
        // The table of codes is left to the main help, so that a command's own help stays short.
        EXPECT_EQ(Occurrences(help.output, "Exit codes:"), 0u) << command << ": " << help.output;
    }
}

// Every help text fits an 80-column terminal, its descriptions wrapped at spaces.
TEST_F(EndToEnd, HelpFitsEightyColumns)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"flash", "--help"}, {"verify", "--help"}, {"info", "--help"}, {"list", "--help"}}) {
        const finished_run help = RunCapturing(arguments, STDOUT_FILENO);
        EXPECT_EQ(help.exitCode, 0) << arguments[0];
        std::istringstream lines(help.output);
        size_t count = 0;
        // Counts the lines as it goes. Without the count an empty output would pass, having no
        // line that is too long.
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_LE(line.size(), 80u) << arguments[0] << ": " << line;
        EXPECT_GT(count, 5u) << arguments[0] << ": " << help.output;
        // Wrapped at spaces: no word is broken, so every word of the descriptions reads whole.
        EXPECT_EQ(help.output.find("-\n"), std::string::npos) << help.output;
    }
}

TEST_F(EndToEnd, ListSaysByItsExitCodeWhatAnswered)
{
    const struct {
        const char* name;
        std::vector<std::string> emulatorOptions; // empty: no emulator
        int exitCode;
        std::string output;
    } cases[] = {
        {"a supported controller", {"--type", "0x2015"}, 0, "type 0x2015 (supported)"},
        {"an unsupported controller", {"--type", "0x2018"}, 5, "type 0x2018 (not supported)"},
        {"a silent device", {"--fault", "8:0:no-reply"}, 5, "does not answer the identification request"},
        {"nothing listening", {}, 4, "connection refused"},
    };
    // Kept for the whole test, as its address serves the row that has no emulator.
    const CClosedPort closed;
    ASSERT_NE(closed.Port(), 0);
    for (const auto& c : cases) {
        // The closed port is the starting value and is replaced only if this row starts an
        // emulator.
        std::string address = closed.Address();
        // Declared outside the condition so that the emulator lives until the end of the round;
        // inside it, the process would be gone before the updater connects.
        std::optional<CEmulatorProcess> emulator;
        if (!c.emulatorOptions.empty()) {
            std::vector<std::string> options{"--listen", "127.0.0.1:0"};
            options.insert(options.end(), c.emulatorOptions.begin(), c.emulatorOptions.end());
            emulator.emplace(options);
            const std::optional<uint16_t> port = emulator->ListeningPort();
            ASSERT_TRUE(port) << c.name;
            address = "tcp:127.0.0.1:" + std::to_string(*port);
        }
        const finished_run run = RunCapturing({"list", "--device", address}, STDOUT_FILENO);
        // A device that is there but cannot be used gives 5, whether it is of an unsupported type
        // or silent. 4 is kept for finding nobody at the address.
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.output), std::string::npos) << c.name << ": " << run.output;
        if (c.emulatorOptions.empty()) {
            // The reason must also name the port that was tried, so that a mistyped address can be
            // recognised.
            EXPECT_NE(run.output.find("nothing is listening at 127.0.0.1:" + std::to_string(closed.Port())),
                      std::string::npos)
                << run.output;
        }
    }
}

} // namespace

} // namespace tavisk
