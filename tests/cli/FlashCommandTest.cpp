// `tavisk-update flash` from the image to the exit code, against the virtual controller in
// virtual time: what it tells the user, what it leaves in the log, what reaches the controller.
#include "cli/commands/FlashCommand.h"
#include "record/LogLocation.h"
#include "fixtures/Bytes.h"
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "hid/TextEncoding.h"
#include "protocol/FrameLayout.h"
#include "sim/SimulatedConnection.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty vector, because a stream buffer with no file behind
// it is at its end from the start. A missing log or image therefore shows up as a failed
// comparison, not as an exception.
std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One test's complete bench: a folder, an image, a log path, a virtual controller and the clock
// and link it runs on. Tests build a fresh one for each table case, since the controller's request
// counts, its faults, the virtual time and the collected output all carry over from one run to the
// next. The members that refer to others come after them, so `connection` is built after
// `controller` and `clock` and destroyed before them.
struct CFlashRig {
    explicit CFlashRig(const controller_config& config = {}) : controller(config)
    {
        dir = m_TempDir.Path();
        request.image = dir / "firmware.dat";
        // The folder has to exist beforehand: a log path given explicitly is refused when its
        // folder is missing, and the folder is not created for it.
        fs::create_directories(dir / "log");
        request.logFile = dir / "log" / "1.txt";
        // The text tests look for progress as plain lines such as "writing: 100%". Tests of the
        // silent style replace this before they run.
        request.progress = EProgressStyle::Lines;
    }

    void WriteImage(const std::vector<uint8_t>& bytes)
    {
        // The stream is a temporary that closes at the end of this statement, so the whole image
        // is on disk before a run opens it.
        std::ofstream(request.image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
        // The copy lets a test compare the flash with the content and check that the image file
        // itself was left as it was.
        imageBytes = bytes;
    }

    EExitCode Run() { return Run(connection); }

    // Takes the link as a parameter so that a test can pass one that misbehaves at a chosen
    // moment, while the request, the language, the streams and the stop flag stay the rig's.
    // Output is appended: a test that runs twice and cares about the second run's text clears
    // `out` and `err` in between.
    EExitCode Run(IControllerConnection& through)
    {
        flash_services services{through, clock, language, out, err};
        services.interrupted = &interrupted;
        return RunFlash(request, services);
    }

    // Reads from flash address 0, which is where the image's content is expected once its 28-byte
    // header has been left off.
    std::vector<uint8_t> Flash(uint32_t length) const
    {
        std::vector<uint8_t> bytes;
        controller.Flash().Read(0, length, bytes);
        return bytes;
    }

    CTempDir m_TempDir{"cli"};
    fs::path dir;
    CVirtualClock clock;
    // This language gives the English messages that the text checks look for. A test for another
    // language sets its own before the run.
    CFixedLanguage language{0x0409};
    CVirtualController controller;
    CSimulatedConnection connection{controller, clock};
    flash_request request;
    std::vector<uint8_t> imageBytes;
    std::ostringstream out;
    std::ostringstream err;
    // The command gets a pointer to this flag, so a test can raise it before the run or from
    // inside a connection or clock while the run is under way.
    std::atomic<bool> interrupted{false};
};

// Builds the exact bytes of a log from its beginning: the mark FF FE, then each UTF-16 unit with
// its low byte first. It serves both for comparing a prefix and, with the end line included in the
// text, for comparing a whole file.
std::vector<uint8_t> LogStart(const std::u16string& text)
{
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    const auto units = Utf16LeBytes(text);
    bytes.insert(bytes.end(), units.begin(), units.end());
    return bytes;
}

// A log's text after its byte-order mark; "(no log)" when the file does not start with one.
std::u16string LogText(const fs::path& path)
{
    const std::vector<uint8_t> bytes = FileBytes(path);
    // The odd-length test also protects the loop below, which reads two bytes at a time and would
    // otherwise reach past the end on the last step. The text returned instead matches none of the
    // expected endings, so a damaged log fails the test that reads it.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes.size() % 2 != 0)
        return u"(no log)";
    std::u16string text;
    // Starts behind the two bytes of the mark and joins low and high byte: 53 62 becomes 0x53 |
    // 0x6200 = 0x6253, the character 打.
    for (size_t i = 2; i < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

bool EndsWith(const std::u16string& text, const std::u16string& end)
{
    return text.ends_with(end);
}

// The line an attempt against the built-in virtual controller ends its log with.
std::u16string SimEnd(const std::u16string& kindAndOutcome)
{
    // The device part comes from the connection and not from an answer of the controller, so it is
    // expected even after a refused image or when nothing was plugged in. For
    // u"升级结束:success---exitCode:0" the result is
    // "升级结束:success---exitCode:0---device:sim:virtual-controller" and a line break.
    return kindAndOutcome + u"---device:sim:virtual-controller\r\n";
}

TEST(FlashCommand, UpdatesTheControllerAndSaysSo)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(16384));
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    // The content starts at byte 28 of the image. The comparison stops after 16384 bytes because
    // the file goes on behind the content, and that part is not firmware.
    EXPECT_EQ(rig.Flash(16384), std::vector<uint8_t>(rig.imageBytes.begin() + 28, rig.imageBytes.begin() + 28 + 16384));
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_NE(rig.out.str().find("Updated successful!"), std::string::npos);
    EXPECT_NE(rig.out.str().find("writing: 100%"), std::string::npos);
    EXPECT_EQ(rig.err.str(), "");

    const std::vector<uint8_t> log = FileBytes(rig.request.logFile);
    // The length in the log is hexadecimal: 16384 bytes are written as 4000.
    const std::vector<uint8_t> start = LogStart(u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\nfileContent:4000---ret:1\r\n");
    // An assertion that ends the test, because the next line forms an iterator `start.size()`
    // bytes into the log and would run past the end of a shorter one.
    ASSERT_GT(log.size(), start.size());
    EXPECT_EQ(std::vector<uint8_t>(log.begin(), log.begin() + static_cast<long>(start.size())), start);
    // Checking the start and the end separately leaves the lines in between free, so this test
    // does not fix how the log describes the writing itself.
    EXPECT_TRUE(EndsWith(LogText(rig.request.logFile), u"写入成功\r\n" + SimEnd(u"升级结束:success---exitCode:0")));
    EXPECT_NE(rig.out.str().find("The update log is at " + rig.request.logFile.string() + "."), std::string::npos)
        << "a success names its log as a failure does:\n" << rig.out.str();
}

TEST(FlashCommand, ChineseUsersAreToldInChinese)
{
    CFlashRig rig;
    // Set after the rig is built and before the run, which asks the language object for the texts
    // to use.
    rig.language.Set(0x0804);
    rig.WriteImage(MakeImageBytes(8192));
    EXPECT_EQ(rig.Run(), EExitCode::Success);
    EXPECT_NE(rig.out.str().find("更新成功!"), std::string::npos);
}

// Each refusal has to happen before the link is used at all: the controller must count zero
// requests, not merely zero writes. The message must also point to the log, which exists by then
// and holds the steps up to the refusal.
TEST(FlashCommand, RefusedImagesNeverReachTheController)
{
    // The cases fail at successive points, and the log shows how far each got. 27 bytes is one
    // short of the header. "cut short" is a 5000-byte file whose header promises 8192 bytes, so it
    // holds 4972 bytes of content. The type mismatch is found after the start line, and its log
    // line gives both types in hexadecimal without a prefix: 2015 expected, 200f found.
    const struct {
        const char* name;
        std::vector<uint8_t> image; // empty: no file at all
        std::string message;
        std::u16string log;
    } cases[] = {
        {"missing file", {}, "cannot open the image", u"打开文件\r\n"},
        // "文件不匹配" has no line break of its own: the last line starts a line.
        {"27 bytes", std::vector<uint8_t>(27, 0), "shorter than the 28-byte firmware header",
         u"打开文件\r\n打开文件成功\r\n文件不匹配\r\n"},
        {"built for another controller", MakeImageBytes(8192, 0x200F), "built for controller type 0x200f",
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\n升级固件不匹配:gamepad_type:2015---pid:200f\r\n"},
        {"no content", MakeImageBytes(0), "holds no firmware", u"打开文件\r\n打开文件成功\r\n读取crc\r\n"},
        {"cut short", MakeImageBytes(8192, SUPPORTED_GAMEPAD_TYPE, 5000), "is cut short",
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        // An empty vector leaves the file unwritten, which is how the "missing file" case comes
        // about.
        if (!c.image.empty())
            rig.WriteImage(c.image);
        EXPECT_EQ(rig.Run(), EExitCode::ImageRefused) << c.name;
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find(rig.request.logFile.string()), std::string::npos) << c.name << ": names the log";
        EXPECT_EQ(rig.controller.TotalRequests(), 0u) << c.name;
        // Compares the whole file, so a line too many fails as well as a line missing or out of
        // order.
        EXPECT_EQ(FileBytes(rig.request.logFile), LogStart(c.log + SimEnd(u"升级结束:image-refused---exitCode:3")))
            << c.name;
    }
}

// The content must be in the file; the record behind it need not be.
TEST(FlashCommand, AnImageMayEndRightAfterItsContentButNotOneByteBefore)
{
    // The two lengths lie on either side of the limit: 28 + 8192 = 8220 bytes are enough, 8219 are
    // not, because they leave 8191 bytes of content.
    const struct {
        const char* name;
        size_t fileLength;
        EExitCode code;
        std::string message;
    } cases[] = {
        {"header and content, no record behind", 28 + 8192, EExitCode::Success, "Updated successful!"},
        {"one byte short of the content", 28 + 8191, EExitCode::ImageRefused,
         "is cut short: its header promises 8192 bytes of firmware, the file holds only 8191"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(8192, SUPPORTED_GAMEPAD_TYPE, c.fileLength));
        // Makes sure the fixture produced exactly the length asked for. Without this the two cases
        // could pass while testing some other length than the limit.
        ASSERT_EQ(rig.imageBytes.size(), c.fileLength) << c.name;
        EXPECT_EQ(rig.Run(), c.code) << c.name << ": " << rig.err.str();
        // A success speaks on `out` and a refusal on `err`; joining them lets one check serve both
        // cases.
        EXPECT_NE((rig.out.str() + rig.err.str()).find(c.message), std::string::npos)
            << c.name << ": " << rig.out.str() << rig.err.str();
        if (c.code == EExitCode::Success) {
            // With no record behind the content, everything from byte 28 to the end of the file is
            // firmware, so the end of the vector can be used as the limit here.
            EXPECT_EQ(rig.Flash(8192), std::vector<uint8_t>(rig.imageBytes.begin() + 28, rig.imageBytes.end())) << c.name;
            EXPECT_TRUE(rig.controller.UpdateEnded()) << c.name;
        } else {
            EXPECT_EQ(rig.controller.TotalRequests(), 0u) << c.name;
        }
    }
}

TEST(FlashCommand, EachFailureHasItsExitCodeAndSaysWhatFailed)
{
    // A fault names a command and which request of it goes wrong, counted from 1: the third erase
    // of 4096 bytes is the one at 0x2000. A 0 is used where the command fails as a whole. Checksum
    // requests come in the order body, then head. The 16384-byte image has four blocks, of which
    // the first two are the head, so requests 1 and 2 check body blocks 1 and 2, and request 4
    // checks head block 2 of 2.
    const struct {
        const char* name;
        controller_config config;
        std::vector<fault_rule> faults;
        EExitCode code;
        std::string message;
        // Only the erase-unit case sets its own size. For 5000 bytes, three units of 2048 cover
        // 6144 bytes, while the two 4096-byte blocks that are verified reach to 8191. The bytes
        // from 6144 on would stay unerased, so the run refuses the layout.
        uint32_t content = 16384;
    } cases[] = {
        {"silent controller", {}, {Fault(CMD_IDENTIFY, 0, EFaultKind::NoReply)}, EExitCode::NotIdentified,
         "did not answer the identification request"},
        {"link closed during identification", {}, {Fault(CMD_IDENTIFY, 1, EFaultKind::CloseConnection)},
         EExitCode::ConnectionLost, "was lost during identification"},
        {"2 KiB erase units leave the last block of a 5000-byte image half unerased", {.eraseUnitSize = 2048}, {},
         EExitCode::FlashLayout, "would leave bytes 6144 to 8191 of the last 4096-byte block of this 5000-byte image "
         "unerased", 5000},
        {"unsupported type", {.type = 0x2018}, {}, EExitCode::NotIdentified, "reports type 0x2018"},
        {"flash layout unanswered", {}, {Fault(CMD_FLASH_INFO, 0, EFaultKind::NoReply)}, EExitCode::FlashLayout,
         "did not describe its flash"},
        {"flash layout with no region", {.eraseUnitSize = 0}, {}, EExitCode::FlashLayout, "nothing was erased"},
        {"erase refused", {}, {Fault(CMD_ERASE_UNIT, 3, EFaultKind::Status)}, EExitCode::EraseFailed,
         "erasing the controller's flash failed at address 0x2000"},
        {"writes refused", {}, {Fault(CMD_WRITE_DATA, 0, EFaultKind::Status)}, EExitCode::WriteFailed,
         "did not acknowledge the firmware data"},
        {"block 3 differs", {}, {Fault(CMD_BLOCK_CRC, 2, EFaultKind::WrongCrc)}, EExitCode::VerifyFailed,
         "verifying block 2 of 2 failed"},
        {"block 2 unanswered", {}, {Fault(CMD_BLOCK_CRC, 1, EFaultKind::NoReply)}, EExitCode::VerifyFailed,
         "checksum of block 1 of 2"},
        {"head read back wrong", {}, {Fault(CMD_BLOCK_CRC, 4, EFaultKind::WrongCrc)}, EExitCode::VerifyFailed,
         "verifying head block 2 of 2 failed"},
        {"head not saved", {}, {Fault(CMD_SAVE_HEAD, 1, EFaultKind::Status)}, EExitCode::HeadNotSaved,
         "did not confirm committing"},
        {"pulled out mid-write", {}, {Fault(CMD_WRITE_DATA, 50, EFaultKind::CloseConnection)},
         EExitCode::ConnectionLost, "connection to the controller was lost"},
    };
    for (const auto& c : cases) {
        CFlashRig rig(c.config);
        // Faults have to be in place before the run, since some of them concern the very first
        // request.
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        rig.WriteImage(MakeImageBytes(c.content));
        EXPECT_EQ(rig.Run(), c.code) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        // The exit code alone does not tell which advice is due: an unanswered layout request and
        // an unusable layout both end in `FlashLayout`. Trying again can help with the first, so
        // it gets the key combination; an unusable layout would be the same next time, so there
        // the image is to be checked. The two are told apart by the configured unit size.
        const bool layoutRefused = c.config.eraseUnitSize == 0 || c.config.eraseUnitSize == 2048;
        const std::string advice = layoutRefused ? "Check that the image" : "LB + RB";
        EXPECT_NE(rig.err.str().find(advice), std::string::npos) << c.name << ": says what to do next";
        EXPECT_EQ(rig.out.str().find("Updated successful!"), std::string::npos) << c.name;
        // The end command must not be sent after any of these failures, including those that come
        // after all the data has been written.
        EXPECT_FALSE(rig.controller.UpdateEnded()) << c.name;
    }
}

TEST(FlashCommand, NoControllerIsSaidAtOnce)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.connection.Unplug();
    EXPECT_EQ(rig.Run(), EExitCode::NoController);
    EXPECT_NE(rig.err.str().find("no controller in update mode was found"), std::string::npos);
    EXPECT_NE(rig.err.str().find("Hold LB + RB"), std::string::npos);
    // The virtual clock has not moved, which shows that without `wait` the command looks once and
    // does not sleep before it gives up.
    EXPECT_EQ(rig.clock.NowMs(), 0u);
}

TEST(FlashCommand, WaitingGivesUpAtItsLimitAndNamesItAsGiven)
{
    // The limit is tested after a whole pause, so 1 ms still costs one pause of 500 ms. The
    // message repeats what the user typed, "2.0" and not "2". With no typed text it is worked out
    // from the milliseconds, where 500 becomes "0.5".
    const struct {
        uint64_t limitMs;
        std::string given; // as typed after --timeout; empty: not known
        uint64_t waitedMs; // the presence checks come every 500 ms
        std::string said;
    } cases[] = {
        {2000, "", 2000, "within 2 s"},
        {2000, "2.0", 2000, "within 2.0 s"},
        {500, "0.5", 500, "within 0.5 s"},
        {500, "", 500, "within 0.5 s"},
        {1, "0.0001", 500, "within 0.0001 s"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(8192));
        rig.connection.Unplug();
        rig.request.wait = true;
        rig.request.waitLimitMs = c.limitMs;
        rig.request.waitLimitText = c.given;
        EXPECT_EQ(rig.Run(), EExitCode::NoController) << c.given;
        // Exact equality is possible because the time is virtual: it advances by the pauses the
        // command takes, not by how fast the test machine is.
        EXPECT_EQ(rig.clock.NowMs(), c.waitedMs) << c.given;
        EXPECT_NE(rig.out.str().find("hold LB + RB and plug it in"), std::string::npos);
        EXPECT_NE(rig.err.str().find(c.said), std::string::npos) << c.given << ": " << rig.err.str();
    }
}

// Plugs the controller in after a number of presence checks.
class CLatePlug : public CSimulatedConnection {
public:
    // With 6, the first six checks find nothing and the seventh finds the controller.
    CLatePlug(CVirtualController& controller, IClock& clock, int checksBeforePlug)
        : CSimulatedConnection(controller, clock), m_Left(checksBeforePlug)
    {
        // Starts out absent, whatever state the base class begins in, so that the first checks
        // really fail.
        Unplug();
    }
    bool CheckPresent() override
    {
        // The count is tested before it is lowered, and the controller is plugged in before the
        // base class answers, so the check that reaches 0 already reports it. Afterwards the count
        // is negative and does not come back to 0, so this happens once.
        if (m_Left-- == 0)
            SetPresent(true);
        return CSimulatedConnection::CheckPresent();
    }

private:
    int m_Left;
};

TEST(FlashCommand, WaitingUpdatesTheControllerOncePluggedIn)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    CLatePlug late(rig.controller, rig.clock, 6);
    rig.request.wait = true;
    // The services are put together here without a stop flag, so this run also covers a caller
    // that does not supply one.
    flash_services services{late, rig.clock, rig.language, rig.out, rig.err};
    EXPECT_EQ(RunFlash(rig.request, services), EExitCode::Success) << rig.err.str();
}

TEST(FlashCommand, CtrlCEndsTheWaitCleanly)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.connection.Unplug();
    rig.request.wait = true;
    // Raised before the run begins, so the wait has to notice it by itself. No limit is set here,
    // and the result must be `Interrupted` rather than `NoController`, although no controller was
    // there either.
    rig.interrupted = true;
    EXPECT_EQ(rig.Run(), EExitCode::Interrupted);
    EXPECT_EQ(rig.controller.TotalRequests(), 0u);
}

TEST(FlashCommand, AnUnwritableLogStopsBeforeAnything)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    // A regular file in the place of a folder makes the creation fail for every user, root
    // included, which taking away permissions would not.
    std::ofstream(rig.dir / "file") << "x";
    rig.request.logFile = rig.dir / "file" / "1.txt"; // a file where a directory should be
    EXPECT_EQ(rig.Run(), EExitCode::LogUnwritable);
    EXPECT_NE(rig.err.str().find("cannot create the update log"), std::string::npos);
    EXPECT_NE(rig.err.str().find("--log"), std::string::npos);
    // The log comes first: without one, not even the identification request may go out.
    EXPECT_EQ(rig.controller.TotalRequests(), 0u);
}

TEST(FlashCommand, SeveralControllersAreNotGuessedBetween)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    flash_services services{rig.connection, rig.clock, rig.language, rig.out, rig.err};
    // The hook decides whether the run may go on with the controller that was found. A returned
    // exit code ends the run with that code, and the text put into `message` is what the user gets
    // to read.
    services.confirmController = [](std::string& message) -> std::optional<EExitCode> {
        message = "2 controllers are attached; choose one with --path";
        return EExitCode::SeveralControllers;
    };
    EXPECT_EQ(RunFlash(rig.request, services), EExitCode::SeveralControllers);
    EXPECT_NE(rig.err.str().find("choose one with --path"), std::string::npos);
    EXPECT_EQ(rig.controller.TotalRequests(), 0u);
}

TEST(FlashCommand, TheLogNeverTakesThePlaceOfTheImage)
{
    // The log is opened for writing, which would destroy an image standing at the same place. The
    // four `Usage` cases reach the same file in ways that need increasingly thorough comparison:
    // equal text, a path with ".." in it, a symbolic link and a hard link.
    const struct {
        const char* name;
        // Makes the log path in `dir` from the image's path.
        std::function<fs::path(const fs::path& dir, const fs::path& image)> logPath;
        EExitCode code;
        std::string message;
    } cases[] = {
        {"the image's own path", [](const fs::path&, const fs::path& image) { return image; }, EExitCode::Usage,
         "is the image"},
        {"the image's path spelt otherwise",
         [](const fs::path& dir, const fs::path& image) { return dir / "log" / ".." / image.filename(); },
         EExitCode::Usage, "is the image"},
        {"a symbolic link to the image",
         [](const fs::path& dir, const fs::path& image) {
             // Neither the text nor the folder and name match here; the link has to be followed to
             // find that it leads to the image.
             fs::create_symlink(image, dir / "link.txt");
             return dir / "link.txt";
         },
         EExitCode::Usage, "is the image"},
        {"a hard link to the image",
         [](const fs::path& dir, const fs::path& image) {
             // A hard link is a second, equal name for the file, so resolving the path does not
             // lead back to the image's name. Only asking whether both names stand for the same
             // file finds it.
             fs::create_hard_link(image, dir / "hard.txt");
             return dir / "hard.txt";
         },
         EExitCode::Usage, "is the image"},
        {"a folder that does not exist",
         [](const fs::path& dir, const fs::path&) { return dir / "missing" / "1.txt"; }, EExitCode::LogUnwritable,
         "the folder " },
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(8192));
        // Called after the image is written, because the hard link case needs an existing file to
        // link to.
        rig.request.logFile = c.logPath(rig.dir, rig.request.image);
        EXPECT_EQ(rig.Run(), c.code) << c.name;
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find("--log FILE"), std::string::npos) << c.name << ": " << rig.err.str();
        // The refusal must come before the log is opened: opening it for writing would already
        // have emptied the image.
        EXPECT_EQ(FileBytes(rig.request.image), rig.imageBytes) << c.name;
        EXPECT_EQ(rig.controller.TotalRequests(), 0u) << c.name;
        // A folder named in an explicit log path may be a typing mistake, so it is reported and
        // not created. The log folder used without that option is treated differently and is
        // created when needed.
        EXPECT_FALSE(fs::exists(rig.dir / "missing")) << c.name << ": the folder is not made";
    }
}

// Lists names without their folder and includes subfolders and links. The sorting is needed
// because a directory is read in no particular order; since log names begin with year, month, day
// and time, it also puts them in order of time.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FlashCommand, EachAttemptWithoutLogOptionKeepsALogOfItsOwn)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    // An empty path means that no log was named. The command then forms one from `logDirectory`
    // and `startedAt`, and creates the folder, which does not exist yet here.
    rig.request.logFile.clear();
    rig.request.logDirectory = rig.dir / "state" / "tavisk-update";
    // `std::tm` counts months from 0 and years from 1900, so 11 and 126 mean December 2026, as in
    // the expected names below.
    rig.request.startedAt = std::tm{.tm_sec = 5, .tm_min = 4, .tm_hour = 9, .tm_mday = 14, .tm_mon = 11, .tm_year = 126};
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    const fs::path other = rig.dir / "other.dat";
    // The start time stays as it was, so the second run wants the same log name. It must take the
    // suffix _02 and leave the first log intact.
    rig.request.image = other; // a mistyped name in the same second
    EXPECT_EQ(rig.Run(), EExitCode::ImageRefused);

    // Already in sorted order: the names are equal up to the point where one has "." and the other
    // "_", and "." comes first.
    const std::vector<fs::path> expected{"2026-12-14_09-04-05.txt", "2026-12-14_09-04-05_02.txt"};
    ASSERT_EQ(FilesIn(rig.request.logDirectory), expected);
    EXPECT_TRUE(EndsWith(LogText(rig.request.logDirectory / expected[0]),
                         u"写入成功\r\n" + SimEnd(u"升级结束:success---exitCode:0")));
    EXPECT_EQ(FileBytes(rig.request.logDirectory / expected[1]),
              LogStart(u"打开文件\r\n" + SimEnd(u"升级结束:image-refused---exitCode:3")));
    // A success names its log on `out` and a failure on `err`, so each of the two names is looked
    // for in its own stream.
    EXPECT_NE(rig.out.str().find(expected[0].string()), std::string::npos) << rig.out.str();
    EXPECT_NE(rig.err.str().find(expected[1].string()), std::string::npos) << rig.err.str();
}

// Noon on a day of November 2026, at `minute`.
std::tm November(int day, int minute = 0)
{
    return std::tm{.tm_sec = 0, .tm_min = minute, .tm_hour = 12, .tm_mday = day, .tm_mon = 10, .tm_year = 126};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A log as an earlier attempt left it.
void WriteOldLog(const fs::path& path, const std::u16string& end = SimEnd(u"升级结束:no-controller---exitCode:4"))
{
    // Gives the file what marks it as the updater's: the byte-order mark, the usual first lines
    // and a last line with outcome, exit code and device. The files of other origin in the tests
    // below lack some or all of this.
    WriteBytes(path, LogStart(u"打开文件\r\n打开文件成功\r\n读取crc\r\n" + end));
}

// Tidying has to go by what a file is and not by its name alone. The folder gets 25 real logs and
// six other entries; after the run the newest `KEPT_LOGS.attempts` logs remain, the one just
// written among them, together with all six others.
TEST(FlashCommand, TheUpdatersFolderKeepsTheNewestLogsAndRemovesNothingItDidNotMake)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.request.logFile.clear();
    const fs::path folder = rig.dir / "logs";
    rig.request.logDirectory = folder;
    // This permits the removal of old logs; with it off, nothing in the folder may be deleted.
    rig.request.ownLogDirectory = true;
    fs::create_directories(folder);
    // The second argument varies from 1 to 3, so names with and without a suffix are mixed and the
    // age has to be judged correctly for both. Day 3 gets 1 and therefore no suffix, day 25 gets
    // 2.
    for (int day = 1; day <= 25; ++day)
        WriteOldLog(folder / LogFileName(November(day), static_cast<unsigned>(day % 3 + 1)));
    // Named like logs and older than all of them, but not the updater's.
    std::ofstream(folder / "2026-10-01_12-00-00.txt") << "my own notes";
    // Has the right byte-order mark and a log's name but none of the updater's lines, so a check
    // of the encoding alone would take it for a log.
    WriteBytes(folder / "2026-10-02_12-00-00.txt", LogStart(u"someone else's UTF-16 text\r\n"));
    fs::create_directory(folder / "2026-10-03_12-00-00.txt");
    // Points to the real log of day 25, whose number is 25 % 3 + 1 = 2. Reading through the link
    // shows a proper log, so the entry survives only if links themselves are left alone.
    fs::create_symlink(folder / LogFileName(November(25), 2), folder / "2026-10-04_12-00-00.txt");
    std::ofstream(folder / "notes.txt") << "mine";
    std::ofstream(folder / "1.txt") << "an earlier version's log";
    // Later than all the November logs, so the new log is the newest and must not be among those
    // removed.
    rig.request.startedAt = std::tm{.tm_sec = 0, .tm_min = 0, .tm_hour = 8, .tm_mday = 1, .tm_mon = 11, .tm_year = 126};
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();

    const std::vector<fs::path> left = FilesIn(folder);
    // The six extra entries are "1.txt", the four with October names and "notes.txt". An assertion
    // that ends the test, since the lines below index into the list.
    ASSERT_EQ(left.size(), KEPT_LOGS.attempts + 6);
    EXPECT_EQ(left[0], "1.txt");
    EXPECT_EQ(left[1], "2026-10-01_12-00-00.txt");
    EXPECT_EQ(left[2], "2026-10-02_12-00-00.txt");
    EXPECT_EQ(left[3], "2026-10-03_12-00-00.txt");
    EXPECT_EQ(left[4], "2026-10-04_12-00-00.txt");
    // Days 1 to 6 are removed; days 7 to 25 are 19 logs and the new one makes 20. The comparison
    // takes the date alone, because day 7 carries a suffix behind its time.
    EXPECT_EQ(left[5].string().substr(0, 10), "2026-11-07") << "the six oldest logs are gone";
    // Five other entries sort in front of the logs, at indexes 0 to 4, so the newest log stands at
    // 5 + attempts - 1.
    EXPECT_EQ(left[KEPT_LOGS.attempts + 4], "2026-12-01_08-00-00.txt");
    EXPECT_EQ(left.back(), "notes.txt");
    EXPECT_EQ(FileBytes(folder / "2026-10-01_12-00-00.txt"), std::vector<uint8_t>({'m', 'y', ' ', 'o', 'w', 'n', ' ',
                                                                                  'n', 'o', 't', 'e', 's'}));
}

TEST(FlashCommand, NothingIsRemovedFromAFolderThatIsNotTheUpdatersOwn)
{
    // No state folder to be had: the log goes into the current folder, which is the user's.
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.request.logFile.clear();
    const fs::path folder = rig.dir / "documents";
    rig.request.logDirectory = folder;
    rig.request.ownLogDirectory = false;
    fs::create_directories(folder);
    for (int day = 1; day <= 25; ++day) {
        WriteOldLog(folder / LogFileName(November(day), 1));
        // These bear log names too, half an hour after each real one, so a removal by name would
        // hit the user's files.
        std::ofstream(folder / LogFileName(November(day, 30), 1)) << "the user's own notes of that day";
    }
    rig.request.startedAt = November(30);
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    // 25 logs, 25 notes and the new log. The 25 old logs alone are more than would be kept in a
    // folder of the updater's own, so the count shows that tidying did not take place.
    EXPECT_EQ(FilesIn(folder).size(), 51u);
    EXPECT_NE(rig.out.str().find("The update log is at " + (folder / LogFileName(November(30), 1)).string()),
              std::string::npos)
        << rig.out.str();
}

TEST(FlashCommand, TheLastSuccessfulUpdateOutlivesTheFailedAttemptsAfterIt)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.request.logFile.clear();
    const fs::path folder = rig.dir / "state" / "tavisk-update";
    rig.request.logDirectory = folder;
    rig.request.ownLogDirectory = true;
    // The success is made the oldest on purpose, so that by age alone it would be the first to go.
    rig.request.startedAt = November(1);
    ASSERT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    const fs::path success = LogFileName(November(1), 1);

    rig.connection.Unplug();
    for (int attempt = 0; attempt < 25; ++attempt) {
        // The minute rises from 0 to 24, which gives each failure a name of its own and a definite
        // age.
        rig.request.startedAt = November(2, attempt);
        ASSERT_EQ(rig.Run(), EExitCode::NoController);
    }
    std::vector<fs::path> left = FilesIn(folder);
    // The twenty newest attempts are the failures of minutes 5 to 24. The success is kept in
    // addition to them, hence one more than the limit.
    ASSERT_EQ(left.size(), KEPT_LOGS.attempts + 1);
    EXPECT_EQ(left[0], success);
    EXPECT_EQ(left[1], LogFileName(November(2, 5), 1)) << "the five oldest failures are gone";

    // A newer success takes its place; the earlier one goes with the old failures.
    rig.connection.SetPresent(true);
    rig.request.startedAt = November(3);
    ASSERT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    left = FilesIn(folder);
    // Back to the limit: the failures of minutes 6 to 24 are 19 logs and the new success is the
    // twentieth. Since the latest success is now among the newest, the older one no longer has a
    // place of its own.
    ASSERT_EQ(left.size(), KEPT_LOGS.attempts);
    EXPECT_EQ(left[0], LogFileName(November(2, 6), 1));
    EXPECT_EQ(left.back(), LogFileName(November(3), 1));
}

TEST(FlashCommand, ALogThatCannotBeCreatedSaysWhyAndWhatToDo)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    std::ofstream(rig.dir / "file") << "x";
    rig.request.logFile.clear();
    // Here the folder itself is the obstacle, not a part of a path the user gave, so the advice
    // must tell the user about the option for naming a log.
    rig.request.logDirectory = rig.dir / "file"; // a file where the folder should be
    EXPECT_EQ(rig.Run(), EExitCode::LogUnwritable);
    EXPECT_NE(rig.err.str().find("not a directory"), std::string::npos) << rig.err.str();
    EXPECT_NE(rig.err.str().find("--log FILE"), std::string::npos) << rig.err.str();
    EXPECT_EQ(rig.controller.TotalRequests(), 0u);
}

TEST(FlashCommand, AStateFolderThatCannotBeMadeIsReportedWithItsOwnReason)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.request.logFile.clear();
    const fs::path locked = rig.dir / "locked";
    fs::create_directories(locked);
    // Reading and entering stay allowed and writing is taken away, so that creating "state" inside
    // fails for lack of permission and not because the folder cannot be reached. The rights for
    // others matter when the run takes place under a different user.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    rig.request.logDirectory = locked / "state" / "tavisk-update";
    // Root writes anywhere: act as the user "nobody" meanwhile.
    const uid_t user = ::geteuid();
    if (user == 0) {
        // Changes the effective user alone. The process keeps its real user, root, which is what
        // lets it switch back afterwards.
        ASSERT_EQ(::seteuid(65534), 0);
    }
    // The result is stored and not checked yet: the user and the permissions are put back first,
    // so that a wrong exit code cannot leave the rest of the tests running as the other user.
    const EExitCode code = rig.Run();
    if (user == 0) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    // Without write permission the folder's contents could not be deleted when the temporary
    // directory is cleaned up.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(code, EExitCode::LogUnwritable);
    EXPECT_NE(rig.err.str().find("permission denied"), std::string::npos) << rig.err.str();
    // The first cause has to be reported. If the failed creation were ignored and the log opened
    // anyway, the reason would read that there is no such file, which would mislead the user.
    EXPECT_EQ(rig.err.str().find("no such file"), std::string::npos) << rig.err.str();
    EXPECT_EQ(rig.controller.TotalRequests(), 0u);
}

// Checks one rule over many ways out: once a log exists, its last line names the outcome and the
// exit code, and there is exactly one such line. The first word of that line follows the mode:
// 升级结束 for an update, 校验结束 for a verify and 试运行结束 for a dry run.
TEST(FlashCommand, TheLogEndsWithTheOutcomeWhateverEndedTheAttempt)
{
    const struct {
        const char* name;
        // Receives both rig and services, because some cases change the files, the link or the
        // request and others install a hook that exists only in the services.
        std::function<void(CFlashRig&, flash_services&)> setUp;
        EUpdateMode mode;
        EExitCode code;
        std::u16string last;
    } cases[] = {
        {"updated", [](CFlashRig&, flash_services&) {}, EUpdateMode::Update, EExitCode::Success,
         u"升级结束:success---exitCode:0"},
        {"image missing", [](CFlashRig& rig, flash_services&) { fs::remove(rig.request.image); },
         EUpdateMode::Update, EExitCode::ImageRefused, u"升级结束:image-refused---exitCode:3"},
        {"nothing listening",
         [](CFlashRig& rig, flash_services& services) {
             // The link has to be absent for the reason to be asked for; the hook only supplies
             // the wording, and the exit code stays that of a missing controller.
             rig.connection.Unplug();
             services.absenceReason = [] { return std::string("nothing is listening at 127.0.0.1:1"); };
         },
         EUpdateMode::Update, EExitCode::NoController, u"升级结束:no-controller---exitCode:4"},
        {"no controller", [](CFlashRig& rig, flash_services&) { rig.connection.Unplug(); }, EUpdateMode::Update,
         EExitCode::NoController, u"升级结束:no-controller---exitCode:4"},
        {"no controller within the wait",
         [](CFlashRig& rig, flash_services&) {
             rig.connection.Unplug();
             rig.request.wait = true;
             rig.request.waitLimitMs = 2000;
         },
         EUpdateMode::Update, EExitCode::NoController, u"升级结束:no-controller---exitCode:4"},
        {"Ctrl-C while waiting",
         [](CFlashRig& rig, flash_services&) {
             rig.connection.Unplug();
             rig.request.wait = true;
             rig.interrupted = true;
         },
         EUpdateMode::Update, EExitCode::Interrupted, u"升级结束:interrupted---exitCode:130"},
        {"Ctrl-C before anything was erased", [](CFlashRig& rig, flash_services&) { rig.interrupted = true; },
         EUpdateMode::Update, EExitCode::Interrupted, u"升级结束:interrupted---exitCode:130"},
        {"several controllers attached",
         [](CFlashRig&, flash_services& services) {
             services.confirmController = [](std::string& message) -> std::optional<EExitCode> {
                 message = "2 controllers are attached";
                 return EExitCode::SeveralControllers;
             };
         },
         EUpdateMode::Update, EExitCode::SeveralControllers, u"升级结束:several-controllers---exitCode:13"},
        {"a usage problem found once the log was made",
         [](CFlashRig&, flash_services& services) {
             // The hook runs after the log has been created, so even a usage error must be
             // recorded. When the log path is the image itself, the same exit code comes before
             // any log is made.
             services.confirmController = [](std::string& message) -> std::optional<EExitCode> {
                 message = "that controller was named twice";
                 return EExitCode::Usage;
             };
         },
         EUpdateMode::Update, EExitCode::Usage, u"升级结束:usage---exitCode:2"},
        {"silent controller",
         [](CFlashRig& rig, flash_services&) { rig.controller.AddFault(Fault(CMD_IDENTIFY, 0, EFaultKind::NoReply)); },
         EUpdateMode::Update, EExitCode::NotIdentified, u"升级结束:not-identified---exitCode:5"},
        {"erase refused",
         [](CFlashRig& rig, flash_services&) { rig.controller.AddFault(Fault(CMD_ERASE_UNIT, 1, EFaultKind::Status)); },
         EUpdateMode::Update, EExitCode::EraseFailed, u"升级结束:erase-failed---exitCode:7"},
        {"connection lost while writing",
         [](CFlashRig& rig, flash_services&) {
             rig.controller.AddFault(Fault(CMD_WRITE_DATA, 50, EFaultKind::CloseConnection));
         },
         EUpdateMode::Update, EExitCode::ConnectionLost, u"升级结束:connection-lost---exitCode:11"},
        {"head not saved",
         [](CFlashRig& rig, flash_services&) { rig.controller.AddFault(Fault(CMD_SAVE_HEAD, 1, EFaultKind::Status)); },
         EUpdateMode::Update, EExitCode::HeadNotSaved, u"升级结束:head-not-saved---exitCode:10"},
        {"verify of an empty controller", [](CFlashRig&, flash_services&) {}, EUpdateMode::VerifyOnly,
         EExitCode::VerifyFailed, u"校验结束:verify-failed---exitCode:9"},
        {"verify, connection lost",
         [](CFlashRig& rig, flash_services&) {
             rig.controller.AddFault(Fault(CMD_BLOCK_CRC, 1, EFaultKind::CloseConnection));
         },
         EUpdateMode::VerifyOnly, EExitCode::ConnectionLost, u"校验结束:connection-lost---exitCode:11"},
        {"dry run", [](CFlashRig&, flash_services&) {}, EUpdateMode::DryRun, EExitCode::Success,
         u"试运行结束:success---exitCode:0"},
        {"dry run, no controller", [](CFlashRig& rig, flash_services&) { rig.connection.Unplug(); },
         EUpdateMode::DryRun, EExitCode::NoController, u"试运行结束:no-controller---exitCode:4"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(16384));
        rig.request.mode = c.mode;
        flash_services services{rig.connection, rig.clock, rig.language, rig.out, rig.err};
        services.interrupted = &rig.interrupted;
        // Comes after the image is written, since one case deletes it, and after the services are
        // filled in, since some cases replace parts of them.
        c.setUp(rig, services);
        EXPECT_EQ(RunFlash(rig.request, services), c.code) << c.name << ": " << rig.err.str();
        const std::u16string log = LogText(rig.request.logFile);
        // The line break in front shows that the outcome starts a line of its own and is not
        // attached to an unfinished one.
        EXPECT_TRUE(EndsWith(log, u"\r\n" + SimEnd(c.last))) << c.name << ": " << ToUtf8(log);
        // The first and the last occurrence are the same exactly when there is no second one. That
        // there is one at all follows from the check above.
        EXPECT_EQ(log.find(u"结束:"), log.rfind(u"结束:")) << c.name << ": one last line";
    }
}

// A log that is sent in for help must not look like an update when nothing was written. Each mode
// has its own start line, and it comes before a type mismatch is reported, so even a refused image
// shows which mode was used.
TEST(FlashCommand, VerifyAndDryRunLogsSayWhatTheyAre)
{
    const struct {
        const char* name;
        EUpdateMode mode;
        uint16_t imageType;
        std::u16string start;
    } cases[] = {
        {"verify", EUpdateMode::VerifyOnly, SUPPORTED_GAMEPAD_TYPE,
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始校验(不写入)\r\n"},
        {"dry run", EUpdateMode::DryRun, SUPPORTED_GAMEPAD_TYPE,
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始试运行(不写入)\r\n"},
        {"verify of an image for another controller", EUpdateMode::VerifyOnly, 0x200F,
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始校验(不写入)\r\n升级固件不匹配:gamepad_type:2015---pid:200f\r\n"},
        {"dry run of an image for another controller", EUpdateMode::DryRun, 0x200F,
         u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始试运行(不写入)\r\n升级固件不匹配:gamepad_type:2015---pid:200f\r\n"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(8192, c.imageType));
        rig.request.mode = c.mode;
        // The exit code is left out on purpose: it differs between the cases, for example because
        // a verify of an empty controller fails, and only the log counts here.
        rig.Run();
        const std::u16string log = LogText(rig.request.logFile);
        EXPECT_TRUE(log.starts_with(c.start)) << c.name << ": " << ToUtf8(log);
        EXPECT_EQ(log.find(u"开始升级"), std::u16string::npos) << c.name << ": " << ToUtf8(log);
        EXPECT_EQ(log.find(u"开始写入"), std::u16string::npos) << c.name << ": " << ToUtf8(log);
    }
}

TEST(FlashCommand, AQuietSuccessSaysNothingNotEvenWhereItsLogIs)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8192));
    rig.request.progress = EProgressStyle::Quiet;
    EXPECT_EQ(rig.Run(), EExitCode::Success);
    EXPECT_EQ(rig.out.str(), "");
    // A quiet success leaves the error stream empty as well, so a script may take any text there
    // as a sign of trouble.
    EXPECT_EQ(rig.err.str(), "");
}

// Ctrl-C as the controller answers the n-th request of a command.
class CInterruptingConnection : public CSimulatedConnection {
public:
    CInterruptingConnection(CVirtualController& controller, IClock& clock, std::atomic<bool>& interrupted,
                            uint16_t command, uint32_t occurrence)
        : CSimulatedConnection(controller, clock), m_Controller(controller), m_Interrupted(interrupted),
          m_Command(command), m_Occurrence(occurrence)
    {
    }
    // The report is handed to the controller before `Watch` runs, because the argument is worked
    // out first. The request therefore counts already when the flag is raised, while its reply has
    // not been fetched yet: the stop falls into the middle of an exchange.
    bool WriteReport(std::span<const uint8_t> payload) override
    {
        return Watch(CSimulatedConnection::WriteReport(payload));
    }

private:
    bool Watch(bool written)
    {
        // Uses "at least", so the flag stays raised for all later writes too. The result of the
        // write passes through unchanged, so the link itself appears to work normally.
        if (m_Controller.CommandCount(m_Command) >= m_Occurrence)
            m_Interrupted = true;
        return written;
    }

    CVirtualController& m_Controller;
    std::atomic<bool>& m_Interrupted;
    uint16_t m_Command;
    uint32_t m_Occurrence;
};

TEST(FlashCommand, CtrlCFinishesTheExchangeInFlightAndSendsNothingMore)
{
    // The dividing line is the first erase. Before it the controller still has its old firmware
    // and the user is told that nothing changed; from then on the firmware is incomplete and the
    // update has to be run again. The occurrences of the erase and write cases lie in the middle
    // of their steps, so there would be more to send.
    const struct {
        const char* name;
        uint16_t command;
        uint32_t occurrence;
        std::string message;
        std::string advice;
    } cases[] = {
        {"while reading the flash layout", CMD_FLASH_INFO, 1, "interrupted before anything was erased",
         "Nothing was changed"},
        {"while erasing", CMD_ERASE_UNIT, 2, "the update was interrupted", "incomplete firmware"},
        {"while writing", CMD_WRITE_DATA, 100, "the update was interrupted", "incomplete firmware"},
        {"while verifying", CMD_BLOCK_CRC, 1, "the update was interrupted", "incomplete firmware"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(16384));
        CInterruptingConnection connection(rig.controller, rig.clock, rig.interrupted, c.command, c.occurrence);
        EXPECT_EQ(rig.Run(connection), EExitCode::Interrupted) << c.name << ": " << rig.err.str();
        // Equality proves both halves: the chosen request was reached, and not one more of its
        // kind followed. The two checks below cover the commands of later steps.
        EXPECT_EQ(rig.controller.CommandCount(c.command), c.occurrence) << c.name << ": nothing sent after it";
        EXPECT_EQ(rig.controller.CommandCount(CMD_SAVE_HEAD), 0u) << c.name;
        EXPECT_EQ(rig.controller.CommandCount(CMD_END_UPDATE), 0u) << c.name;
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find(c.advice), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find("tavisk-update flash"), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_TRUE(EndsWith(LogText(rig.request.logFile),
                             u"升级中断\r\n" + SimEnd(u"升级结束:interrupted---exitCode:130")))
            << c.name;
    }
}

// Declared ahead because the next test uses it and the definition comes later. Both unnamed
// namespaces lie in the same namespace of one source file and so are the same one, which makes
// this declaration and that definition match.
uint32_t ChangingRequests(const CVirtualController& controller);

// verify and a dry run write nothing: their interruption says what was interrupted, not "the update".
TEST(FlashCommand, AnInterruptionNamesWhatWasInterrupted)
{
    // The verify is stopped at its second checksum request, so there is a comparison under way to
    // interrupt; the dry run is stopped at its first request.
    const struct {
        const char* name;
        EUpdateMode mode;
        uint16_t command;
        uint32_t occurrence;
        std::string message;
        std::string advice;
    } cases[] = {
        {"verify", EUpdateMode::VerifyOnly, CMD_BLOCK_CRC, 2, "the verification was interrupted",
         "Run `tavisk-update verify` again"},
        {"dry run", EUpdateMode::DryRun, CMD_IDENTIFY, 1, "the dry run was interrupted", "Nothing was erased"},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(16384));
        rig.request.mode = c.mode;
        CInterruptingConnection connection(rig.controller, rig.clock, rig.interrupted, c.command, c.occurrence);
        EXPECT_EQ(rig.Run(connection), EExitCode::Interrupted) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find(c.advice), std::string::npos) << c.name << ": " << rig.err.str();
        // Guards against the update's wording being used for a mode that changes nothing, which
        // would make the user fear for the controller's firmware.
        EXPECT_EQ(rig.err.str().find("the update was"), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_EQ(ChangingRequests(rig.controller), 0u) << c.name;
    }
}

// Ctrl-C at a given moment of virtual time: the moment the pause before the end of the update begins.
class CInterruptingClock : public CVirtualClock {
public:
    CInterruptingClock(std::atomic<bool>& interrupted, uint32_t sleepMs) : m_Interrupted(interrupted), m_SleepMs(sleepMs)
    {
    }
    void Sleep(uint32_t ms) override
    {
        // The pause is recognised by its length alone, so the test depends on no earlier pause of
        // exactly this length. The flag is raised before the time advances, as if the key were
        // pressed when the pause begins.
        if (ms == m_SleepMs)
            m_Interrupted = true;
        CVirtualClock::Sleep(ms);
    }

private:
    std::atomic<bool>& m_Interrupted;
    uint32_t m_SleepMs;
};

// The firmware is committed and checked by the pause before the end command: a stop asked for
// then finishes the update (the end command is sent) and says so; the exit code is the update's.
TEST(FlashCommand, CtrlCDuringThePauseBeforeTheEndFinishesTheUpdate)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(16384));
    // Takes the place of the rig's clock. The connection and the services must both get this one,
    // or the time seen by the two sides would drift apart.
    CInterruptingClock clock(rig.interrupted, END_UPDATE_DELAY_MS);
    CSimulatedConnection connection(rig.controller, clock);
    flash_services services{connection, clock, rig.language, rig.out, rig.err};
    services.interrupted = &rig.interrupted;

    EXPECT_EQ(RunFlash(rig.request, services), EExitCode::Success) << rig.err.str();

    // Without this check the test would also pass if the pause were never taken and no stop had
    // been asked for.
    EXPECT_TRUE(rig.interrupted.load()) << "the pause was reached";
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_EQ(rig.controller.CommandCount(CMD_END_UPDATE), 1u);
    EXPECT_NE(rig.out.str().find("Updated successful!"), std::string::npos) << rig.out.str();
    // The stop request is not silently dropped: although the run succeeds, `err` explains that it
    // came too late to stop anything.
    EXPECT_NE(rig.err.str().find("after the new firmware was committed and checked: the update was finished"),
              std::string::npos)
        << rig.err.str();
    EXPECT_TRUE(EndsWith(LogText(rig.request.logFile), u"写入成功\r\n" + SimEnd(u"升级结束:success---exitCode:0")));
}

// With an emulator address no USB device is involved, so advice to hold keys and plug in would
// send the user the wrong way. The hook's reason replaces it, both at once and after a wait.
TEST(FlashCommand, AnEmulatorAddressThatCannotBeReachedIsNamedWithoutUsbAdvice)
{
    const struct {
        const char* name;
        bool wait;
        std::string message;
    } cases[] = {
        {"at once", false, "tavisk-update: nothing is listening at 127.0.0.1:1: connection refused."},
        {"after waiting", true,
         "tavisk-update: no controller appeared within 2 s: nothing is listening at 127.0.0.1:1: connection refused."},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        rig.WriteImage(MakeImageBytes(8192));
        rig.connection.Unplug();
        rig.request.wait = c.wait;
        rig.request.waitLimitMs = 2000;
        flash_services services{rig.connection, rig.clock, rig.language, rig.out, rig.err};
        // The text has no full stop of its own; the expected messages show that the command adds
        // it and, after a wait, puts the time limit in front.
        services.absenceReason = [] { return std::string("nothing is listening at 127.0.0.1:1: connection refused"); };
        EXPECT_EQ(RunFlash(rig.request, services), EExitCode::NoController) << c.name;
        // A search backwards from position 0 can match nowhere but at the very beginning, so this
        // tests that the message opens the output.
        EXPECT_EQ(rig.err.str().rfind(c.message, 0), 0u) << c.name << ": " << rig.err.str();
        EXPECT_NE(rig.err.str().find("tavisk-emulator"), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_EQ(rig.err.str().find("LB + RB"), std::string::npos) << c.name << ": " << rig.err.str();
    }
}

} // namespace

namespace {

// Requests that change the controller: a verify or a dry run sends none of them.
uint32_t ChangingRequests(const CVirtualController& controller)
{
    // Identification, the flash layout and block checksums are not counted: they are questions,
    // which a verify or a dry run may ask.
    return controller.CommandCount(CMD_ERASE_UNIT) + controller.CommandCount(CMD_WRITE_DATA) +
           controller.CommandCount(CMD_SAVE_HEAD) + controller.CommandCount(CMD_END_UPDATE);
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    // Splits at line breaks, so each event must stay on one line; an event spread over several
    // would fail to parse.
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line)); // throws (and fails the test) on a line that is no JSON
    return lines;
}

} // namespace

TEST(VerifyCommand, ComparesEveryBlockAndNamesThoseThatDiffer)
{
    // 10000 bytes: three blocks, the last one partial, and the last chunk carries bytes of the
    // record behind the content, which a controller may keep or drop.
    const struct {
        const char* name;
        bool keepBytesPastRegion;
        std::vector<uint32_t> changedBlocks; // erased after the update
        std::vector<fault_rule> faults;
        EExitCode code;
        std::string message;
    } cases[] = {
        {"matching controller", false, {}, {}, EExitCode::Success, "all 3 blocks match"},
        {"matching controller that kept the carried bytes", true, {}, {}, EExitCode::Success, "all 3 blocks match"},
        {"changed last block", false, {2}, {}, EExitCode::VerifyFailed,
         "1 of 3 blocks differ from the image: block 3 (0x2000)"},
        {"changed head block", true, {0}, {}, EExitCode::VerifyFailed, "block 1 (0x0)"},
        {"two changed blocks", false, {0, 2}, {}, EExitCode::VerifyFailed, "2 of 3 blocks differ"},
        {"unanswered block", false, {}, {Fault(CMD_BLOCK_CRC, 5, EFaultKind::NoReply)}, EExitCode::VerifyFailed,
         "did not report the checksum of block 2 (0x1000)"},
        {"link closed", false, {}, {Fault(CMD_BLOCK_CRC, 4, EFaultKind::CloseConnection)},
         EExitCode::ConnectionLost, "was lost"},
    };
    for (const auto& c : cases) {
        CFlashRig rig({.keepBytesPastRegion = c.keepBytesPastRegion});
        rig.WriteImage(MakeImageBytes(10000));
        // A real update puts the image into the flash first; the cases then damage it or disturb
        // the link.
        ASSERT_EQ(rig.Run(), EExitCode::Success) << c.name << ": " << rig.err.str();
        for (const uint32_t block : c.changedBlocks)
            rig.controller.Flash().Erase(block * 4096, 4096);
        // Added after the update, but the requests are counted from the controller's beginning.
        // The update made three checksum requests, one for the body and two for the head, so
        // request 4 is the first of the verify and request 5 asks for block 2.
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        // The counts already contain the update, so the verify is judged by the difference from
        // these values.
        const uint32_t changing = ChangingRequests(rig.controller);
        const uint32_t crcs = rig.controller.CommandCount(CMD_BLOCK_CRC);
        // Removes the update's text, so that the messages checked below can come only from the
        // verify.
        rig.out.str("");
        rig.err.str("");
        rig.request.mode = EUpdateMode::VerifyOnly;

        EXPECT_EQ(rig.Run(), c.code) << c.name << ": " << rig.err.str();
        const std::string said = rig.out.str() + rig.err.str();
        EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(ChangingRequests(rig.controller), changing) << c.name << ": nothing erased, written or ended";
        // A fault may end the comparison early, so the number of requests is fixed only for the
        // undisturbed cases: three, also when the first block already differs.
        if (c.faults.empty()) {
            EXPECT_EQ(rig.controller.CommandCount(CMD_BLOCK_CRC) - crcs, 3u) << c.name << ": every block, heads too";
        }
        if (c.code == EExitCode::VerifyFailed) {
            EXPECT_NE(rig.err.str().find("stays in update mode"), std::string::npos) << c.name;
        }
    }
}

TEST(VerifyCommand, NamesTheFirstFewDifferingBlocksAndCountsTheRest)
{
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(8 * 4096));
    ASSERT_EQ(rig.Run(), EExitCode::Success);
    // Erases seven of the eight blocks. Five are named and the other two are only counted, and the
    // intact last block must not be included.
    rig.controller.Flash().Erase(0, 7 * 4096);
    rig.err.str("");
    rig.request.mode = EUpdateMode::VerifyOnly;
    EXPECT_EQ(rig.Run(), EExitCode::VerifyFailed);
    EXPECT_NE(rig.err.str().find("7 of 8 blocks differ from the image: block 1 (0x0), block 2 (0x1000), "
                                 "block 3 (0x2000), block 4 (0x3000), block 5 (0x4000) and 2 more"),
              std::string::npos)
        << rig.err.str();
}

// A dry run asks the same questions as an update up to the flash layout and fails with the same
// codes. It can say what would be done but not that it would succeed.
TEST(DryRun, StopsAfterTheFlashLayoutWithTheExitCodeARealRunWouldGive)
{
    // The plan rounds up: 10000 bytes need three units of 4096 (12288 bytes) or two of 8192 (16384
    // bytes). The number of blocks to verify goes by 4096 bytes and not by the size of the erase
    // unit.
    const struct {
        const char* name;
        controller_config config;
        std::vector<fault_rule> faults;
        EExitCode code;
        std::string message;
    } cases[] = {
        {"ready controller", {}, {}, EExitCode::Success,
         "erase 3 units of 4096 bytes, send 218 chunks, verify 3 blocks of 4096 bytes"},
        {"unsupported type", {.type = 0x2018}, {}, EExitCode::NotIdentified, "reports type 0x2018"},
        {"flash layout unanswered", {}, {Fault(CMD_FLASH_INFO, 0, EFaultKind::NoReply)}, EExitCode::FlashLayout,
         "did not describe its flash"},
        {"8 KiB erase units", {.eraseUnitSize = 8192}, {}, EExitCode::Success,
         "erase 2 units of 8192 bytes"},
    };
    for (const auto& c : cases) {
        CFlashRig rig(c.config);
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        rig.WriteImage(MakeImageBytes(10000));
        rig.request.mode = EUpdateMode::DryRun;
        EXPECT_EQ(rig.Run(), c.code) << c.name << ": " << rig.err.str();
        const std::string said = rig.out.str() + rig.err.str();
        EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
        if (c.code == EExitCode::Success) {
            // What it checked, and what only erasing can find.
            EXPECT_NE(said.find("described a flash layout that fits the image"), std::string::npos) << said;
            EXPECT_NE(said.find("does not report the size of its flash"), std::string::npos) << said;
            // A promise would go too far, since the size of the flash is unknown and a refusal
            // would show only when erasing.
            EXPECT_EQ(said.find("would take this image"), std::string::npos) << said;
        }
        EXPECT_EQ(ChangingRequests(rig.controller), 0u) << c.name;
        EXPECT_EQ(rig.controller.CommandCount(CMD_BLOCK_CRC), 0u) << c.name;
    }
}

// In this mode `out` is read by programs, so a single line of ordinary text in it counts as an
// error. Failures follow the same form as a success: the last line is a result with the exit code
// the process returns, the log and a message.
TEST(JsonOutput, EveryLineParsesAndTheLastOneCarriesTheExitCode)
{
    const struct {
        const char* name;
        EUpdateMode mode;
        std::vector<fault_rule> faults;
        bool unplugged;
        EExitCode code;
    } cases[] = {
        {"update", EUpdateMode::Update, {}, false, EExitCode::Success},
        {"refused write", EUpdateMode::Update, {Fault(CMD_WRITE_DATA, 0, EFaultKind::Status)}, false,
         EExitCode::WriteFailed},
        {"no controller", EUpdateMode::Update, {}, true, EExitCode::NoController},
        {"dry run", EUpdateMode::DryRun, {}, false, EExitCode::Success},
        {"verify of an empty controller", EUpdateMode::VerifyOnly, {}, false, EExitCode::VerifyFailed},
    };
    for (const auto& c : cases) {
        CFlashRig rig;
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        if (c.unplugged)
            rig.connection.Unplug();
        rig.WriteImage(MakeImageBytes(64 * 1024));
        rig.request.mode = c.mode;
        rig.request.json = true;
        const EExitCode code = rig.Run();
        EXPECT_EQ(code, c.code) << c.name;
        std::vector<nlohmann::json> lines;
        // Turns a parsing error into a failure that shows the case and the complete output. The
        // assertions here also keep `lines.back()` from being used on an empty list.
        ASSERT_NO_THROW(lines = JsonLines(rig.out.str())) << c.name << ":\n" << rig.out.str();
        ASSERT_FALSE(lines.empty()) << c.name;
        for (const nlohmann::json& line : lines)
            EXPECT_TRUE(line.contains("event")) << c.name << ": " << line.dump();
        const nlohmann::json& result = lines.back();
        EXPECT_EQ(result["event"], "result") << c.name;
        EXPECT_EQ(result["exitCode"], ToInt(code)) << c.name;
        EXPECT_EQ(result["log"], rig.request.logFile.string()) << c.name;
        EXPECT_FALSE(result["message"].get<std::string>().empty()) << c.name;
        // Progress is throttled: a 64 KiB write takes seconds of virtual time, far fewer events
        // than its 1425 chunks.
        size_t progress = 0;
        for (const nlohmann::json& line : lines)
            progress += line["event"] == "progress" ? 1u : 0u;
        // The limit holds for failures and for the other modes too; the exact number is left open,
        // as it depends on the timing of the steps.
        EXPECT_LT(progress, 200u) << c.name;
        if (c.code == EExitCode::Success && c.mode == EUpdateMode::Update) {
            EXPECT_GE(progress, 2u) << c.name << ": the write shows progress, and its end";
        }
        if (c.mode == EUpdateMode::VerifyOnly) {
            // 64 KiB are 16 blocks of 4096 bytes, and none matches on an empty controller. Unlike
            // the message for people, which names five and counts the rest, this list is complete.
            EXPECT_EQ(result["differingBlocks"].size(), 16u) << c.name;
        }
    }
}

// The JSON contract for one known image of 10000 bytes (three blocks, the last one partial, 218
// chunks): the values a script reads, not only the shape of the lines.
TEST(JsonOutput, AKnownImageGivesTheseValues)
{
    // One controller goes through all three modes, and the order matters: the dry run leaves it
    // unchanged, the update fills it, and the verify then finds just the blocks erased in between.
    CFlashRig rig;
    rig.WriteImage(MakeImageBytes(10000));
    rig.request.json = true;

    rig.request.mode = EUpdateMode::DryRun;
    ASSERT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    std::vector<nlohmann::json> lines = JsonLines(rig.out.str());
    const auto plan = std::find_if(lines.begin(), lines.end(), [](const nlohmann::json& l) { return l["event"] == "plan"; });
    ASSERT_NE(plan, lines.end()) << rig.out.str();
    // Both sides are parsed values, so neither the order of the keys nor the spacing matters, but
    // an additional or missing key fails.
    EXPECT_EQ(*plan, nlohmann::json::parse(R"({"event":"plan","baseOffset":0,"bytes":10000,"chunks":218,
                                                "eraseUnitSize":4096,"eraseUnits":3,"verifyBlocks":3})"));

    // Each run's output has to be cleared, because `JsonLines` parses everything collected and the
    // search would otherwise meet events of the run before.
    rig.out.str("");
    rig.request.mode = EUpdateMode::Update;
    ASSERT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    lines = JsonLines(rig.out.str());
    std::vector<std::pair<std::string, int>> phases;
    // Later events overwrite earlier ones of the same phase, so in the end each entry holds the
    // last state that was reported.
    std::map<std::string, nlohmann::json> lastProgress;
    for (const nlohmann::json& line : lines) {
        if (line["event"] == "phase")
            phases.emplace_back(line["phase"], line["total"]);
        if (line["event"] == "progress") {
            EXPECT_LE(line["done"].get<uint64_t>(), line["total"].get<uint64_t>()) << line.dump();
            lastProgress[line["phase"]] = line;
        }
    }
    // The totals are in each phase's own unit: erase counts units, write counts bytes and the
    // checks count blocks. Of the three blocks, the first two are the head, which is committed and
    // checked after the body; that leaves one for "verify" and two for "headVerify".
    const std::vector<std::pair<std::string, int>> expectedPhases{
        {"typeCheck", 1}, {"flashInfo", 1}, {"erase", 3},      {"write", 10000},
        {"verify", 1},    {"headCommit", 1}, {"headVerify", 2}, {"finish", 1}};
    EXPECT_EQ(phases, expectedPhases) << rig.out.str();
    // Progress is thinned out, so this makes sure that the final event is not dropped and a
    // progress bar can reach its end.
    EXPECT_EQ(lastProgress["write"], nlohmann::json::parse(R"({"event":"progress","phase":"write","done":10000,"total":10000})"));
    EXPECT_EQ(lastProgress["finish"], nlohmann::json::parse(R"({"event":"progress","phase":"finish","done":1,"total":1})"));
    EXPECT_EQ(lines.back()["outcome"], "success");
    EXPECT_EQ(lines.back()["exitCode"], 0);

    // Blocks are numbered from 1 in differingBlocks as in the message.
    rig.controller.Flash().Erase(0, 4096);
    // Together with the erase above this damages the first and the third block, at 0x0 and 0x2000,
    // and leaves the second intact, so the list must have a gap: [1, 3].
    rig.controller.Flash().Erase(2 * 4096, 4096);
    rig.out.str("");
    rig.err.str("");
    rig.request.mode = EUpdateMode::VerifyOnly;
    ASSERT_EQ(rig.Run(), EExitCode::VerifyFailed) << rig.err.str();
    lines = JsonLines(rig.out.str());
    const nlohmann::json& result = lines.back();
    EXPECT_EQ(result["differingBlocks"], nlohmann::json::parse("[1, 3]")) << result.dump();
    // Written as a number and not taken from the enumeration, since scripts depend on the value
    // itself; the same goes for the outcome's name below.
    EXPECT_EQ(result["exitCode"], 9);
    EXPECT_EQ(result["outcome"], "verify-failed");
    EXPECT_NE(result["message"].get<std::string>().find("2 of 3 blocks differ from the image: block 1 (0x0), block 3 (0x2000)"),
              std::string::npos)
        << result.dump();
}

} // namespace tavisk
