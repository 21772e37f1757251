// The update button's handler: the file dialog, the image, the log and the start of the update
// thread, and one whole update through the dialog against the virtual controller.
#include "DialogRig.h"
#include "dialog/FailureMessage.h"
#include "hid/TextEncoding.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Three 4096-byte blocks: block 2 is compared before the head is saved.
constexpr uint32_t CONTENT_LENGTH = 3 * 4096;

// The current directory for the length of one test.
class CCurrentDirectory {
public:
    explicit CCurrentDirectory(const std::filesystem::path& path) : m_Saved(std::filesystem::current_path())
    {
        std::filesystem::current_path(path);
    }
    ~CCurrentDirectory() { std::filesystem::current_path(m_Saved); }
    CCurrentDirectory(const CCurrentDirectory&) = delete;
    CCurrentDirectory& operator=(const CCurrentDirectory&) = delete;

private:
    std::filesystem::path m_Saved;
};

std::vector<uint8_t> ContentOf(const std::vector<uint8_t>& image)
{
    return {image.begin() + FIRMWARE_HEADER_LENGTH, image.begin() + FIRMWARE_HEADER_LENGTH + CONTENT_LENGTH};
}

TEST(UsbUpdateClick, CancellingHidesTheLabelAndChangesNothingElse)
{
    CDialogRig rig;
    rig.Start();
    WriteFileBytes(rig.LogPath(), {1, 2, 3});
    rig.view.ShowSuccessLabel(true);

    ASSERT_TRUE(rig.ClickAndChoose(std::nullopt));

    const recorded_window shown = rig.Shown();
    EXPECT_FALSE(shown.successLabelVisible);
    EXPECT_EQ(ReadFileBytes(rig.LogPath()), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(shown.messageBoxes.empty());
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    EXPECT_TRUE(shown.buttonEnabled);
}

struct filter_case {
    const char* name;
    uint16_t language;
    std::u16string_view filter;
};

class FileDialogSettings : public ::testing::TestWithParam<filter_case> {};

TEST_P(FileDialogSettings, AsTheUserSeesThem)
{
    const filter_case& c = GetParam();
    CDialogRig rig({{}, true, c.language});
    rig.Start();
    CCurrentDirectory inImages(rig.imageDirectory.Path());
    rig.ClickAndChoose(std::nullopt);

    const std::vector<image_file_request> requests = rig.Shown().fileRequests;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].filter, c.filter);
    EXPECT_EQ(requests[0].defaultExtension, u"*.*");
    EXPECT_EQ(requests[0].initialDirectory, std::filesystem::current_path().u16string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileDialogSettings,
    ::testing::Values(filter_case{"English", LANGUAGE_ENGLISH_US, u"File type(*.dat)|*.dat||"},
                      filter_case{"Chinese", LANGUAGE_CHINESE_PRC, u"文件类型中显示的内容(*.dat)|*.dat||"}),
    CaseName());

TEST(UsbUpdateClick, CurrentDirectoryTooLongForItsBufferGivesNoInitialDirectory)
{
    CDialogRig rig;
    rig.Start();
    std::filesystem::path deep = rig.imageDirectory.Path();
    std::error_code error;
    while (deep.u16string().size() < 300 && !error)
        std::filesystem::create_directory(deep /= std::string(40, 'd'), error);
    if (error)
        GTEST_SKIP() << "this system refuses directories this deep";
    std::unique_ptr<CCurrentDirectory> inDeep;
    try {
        inDeep = std::make_unique<CCurrentDirectory>(deep);
    } catch (const std::filesystem::filesystem_error&) {
        GTEST_SKIP() << "this system cannot work in directories this deep";
    }
    rig.ClickAndChoose(std::nullopt);
    ASSERT_EQ(rig.Shown().fileRequests.size(), 1u);
    EXPECT_FALSE(rig.Shown().fileRequests[0].initialDirectory.has_value());
}

TEST(UsbUpdateClick, ImageThatCannotBeOpenedLogsOnlyTheAttempt)
{
    CDialogRig rig;
    rig.Start();
    const uint32_t requestsBefore = rig.controller.TotalRequests();

    rig.ClickAndChoose(rig.imageDirectory.Path() / "missing.dat");

    EXPECT_TRUE(rig.Shown().messageBoxes.empty());
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    EXPECT_EQ(rig.controller.TotalRequests(), requestsBefore);
    EXPECT_EQ(rig.dialog->ImagePath(), (rig.imageDirectory.Path() / "missing.dat").u16string());
    EXPECT_EQ(rig.ClosedLogBytes(),
              LogBytes({u"打开文件\r\n", u"升级结束:image-refused---exitCode:3---device:sim:virtual-controller\r\n"}));
}

TEST(UsbUpdateClick, ImageShorterThanItsHeaderIsRefusedWithAMessage)
{
    CDialogRig rig;
    rig.Start();
    const std::filesystem::path image = rig.WriteImage("short.dat", std::vector<uint8_t>(27, 0x15));
    const uint32_t requestsBefore = rig.controller.TotalRequests();

    rig.ClickAndChoose(image);

    const std::vector<recorded_message_box> boxes = rig.Shown().messageBoxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"文件不匹配");
    EXPECT_EQ(boxes[0].caption, u"Tavisk Update v2.16");
    EXPECT_EQ(boxes[0].kind, EMessageBoxKind::Plain);
    EXPECT_TRUE(boxes[0].onUiThread);
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    EXPECT_EQ(rig.controller.TotalRequests(), requestsBefore);
    // The line runs on as it always has; the attempt's end line follows on a line of its own.
    EXPECT_EQ(rig.ClosedLogBytes(), LogBytes({u"打开文件\r\n", u"打开文件成功\r\n", u"文件不匹配", u"\r\n",
                                              u"升级结束:image-refused---exitCode:3---device:sim:virtual-controller\r\n"}));
}

TEST(UsbUpdateClick, LogThatCannotBeCreatedIsReportedAndNoUpdateStarts)
{
    CDialogRig rig;
    rig.Start();
    const std::filesystem::path image = rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH));
    // Where the log should go there is a directory of that name: the file cannot be created.
    std::filesystem::create_directory(rig.LogPath());
    const uint32_t requestsBefore = rig.controller.TotalRequests();

    rig.ClickAndChoose(image);

    const std::vector<recorded_message_box> boxes = rig.Shown().messageBoxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find(u"1.txt"), std::u16string::npos);
    EXPECT_EQ(boxes[0].caption, u"Tavisk Update v2.16");
    EXPECT_EQ(boxes[0].kind, EMessageBoxKind::Error);
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    EXPECT_EQ(rig.controller.TotalRequests(), requestsBefore);
}

// The file-error boxes speak the user's language, like every other text.
TEST(UsbUpdateClick, TheFileErrorBoxIsInTheUsersLanguage)
{
    const struct {
        uint16_t language;
        std::u16string_view starts;
    } cases[] = {
        {LANGUAGE_ENGLISH_US, u"The update log could not be created:\r\n"},
        {0x0804, u"无法创建升级日志：\r\n"},
    };
    for (const auto& c : cases) {
        dialog_rig_setup setup;
        setup.language = c.language;
        CDialogRig rig(setup);
        rig.Start();
        const std::filesystem::path image = rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH));
        std::filesystem::create_directory(rig.LogPath());
        rig.ClickAndChoose(image);
        const std::vector<recorded_message_box> boxes = rig.Shown().messageBoxes;
        ASSERT_EQ(boxes.size(), 1u) << c.language;
        EXPECT_TRUE(boxes[0].text.starts_with(c.starts)) << c.language;
        EXPECT_TRUE(boxes[0].text.ends_with(u"1.txt")) << c.language;
    }
}

struct success_case {
    const char* name;
    uint16_t language;
    std::u16string_view message;
};

class WholeUpdate : public ::testing::TestWithParam<success_case> {};

TEST_P(WholeUpdate, FromClickToSuccessMessage)
{
    const success_case& c = GetParam();
    CDialogRig rig({{}, true, c.language});
    rig.Start();
    const std::vector<uint8_t> imageBytes = MakeImageBytes(CONTENT_LENGTH);
    const std::filesystem::path image = rig.WriteImage("good.dat", imageBytes);
    // The log goes beside the executable, wherever the image and the current directory are.
    CTempDir elsewhere;
    CCurrentDirectory inElsewhere(elsewhere.Path());

    // The label shows once the message has been closed.
    std::optional<bool> labelWhileMessageShown;
    rig.view.SetMessageBoxHandler([&](const recorded_message_box&) {
        labelWhileMessageShown = rig.view.Shown().successLabelVisible;
    });
    const size_t buttonCallsBefore = rig.Shown().buttonCalls.size();

    ASSERT_TRUE(rig.ClickAndChoose(image));
    ASSERT_TRUE(rig.FinishUpdate());

    EXPECT_EQ(labelWhileMessageShown, std::optional<bool>(false));
    // Disabled when the update starts and left so: only a replug enables it again.
    const std::vector<bool> buttonCalls = rig.Shown().buttonCalls;
    EXPECT_EQ(std::vector<bool>(buttonCalls.begin() + static_cast<std::ptrdiff_t>(buttonCallsBefore), buttonCalls.end()),
              std::vector<bool>{false})
        << "the button stays disabled";
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    EXPECT_EQ(rig.dialog->UpdateRunning(), 0);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    std::vector<uint8_t> flash;
    rig.controller.Flash().Read(0, CONTENT_LENGTH, flash);
    EXPECT_EQ(flash, ContentOf(imageBytes));

    const std::vector<recorded_message_box> boxes = rig.Shown().messageBoxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, u"Tavisk Update v2.16");
    EXPECT_EQ(boxes[0].kind, EMessageBoxKind::Plain);
    EXPECT_FALSE(boxes[0].onUiThread);

    const recorded_window shown = rig.Shown();
    EXPECT_TRUE(shown.successLabelVisible);
    EXPECT_FALSE(shown.buttonEnabled);
    const std::vector<uint32_t> positions = shown.positionsSent;
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(positions.front(), 0u);
    // The look-ahead reads count every byte behind the first chunk: 12270 of 12288 bytes.
    EXPECT_EQ(positions[positions.size() - 2], 99u);
    EXPECT_EQ(positions.back(), 0u);
    EXPECT_EQ(shown.progressPos, 0u);
    // The worker used only what the window system passes on to the user-interface thread.
    EXPECT_EQ(shown.offUiThread, std::vector<std::string>{});

    const std::u16string log = rig.ClosedLogText();
    EXPECT_EQ(log.rfind(u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\n", 0), 0u);
    EXPECT_TRUE(log.ends_with(SUCCESS_LOG_END));
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "1.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeUpdate,
                         ::testing::Values(success_case{"English", LANGUAGE_ENGLISH_US, u"Updated successful!"},
                                           success_case{"Chinese", LANGUAGE_CHINESE_PRC, u"更新成功!"}),
                         CaseName());

TEST(UsbUpdateClick, AfterAFailedUpdateOnlyAReplugLetsTheNextClickUpdate)
{
    CDialogRig rig;
    rig.Start();
    const std::filesystem::path wrongType = rig.WriteImage("other.dat", MakeImageBytes(CONTENT_LENGTH, 0x200F));
    const std::filesystem::path good = rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH));

    // An image for another controller type: refused, and the button comes back.
    const size_t buttonCallsBefore = rig.Shown().buttonCalls.size();
    ASSERT_TRUE(rig.ClickAndChoose(wrongType));
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.dialog->UpdateRunning(), 1);
    EXPECT_TRUE(rig.Shown().buttonEnabled);
    const std::vector<bool> buttonCalls = rig.Shown().buttonCalls;
    EXPECT_EQ(std::vector<bool>(buttonCalls.begin() + static_cast<std::ptrdiff_t>(buttonCallsBefore), buttonCalls.end()),
              (std::vector<bool>{false, true}));
    ASSERT_EQ(rig.Shown().messageBoxes.size(), 1u);
    EXPECT_TRUE(rig.Shown().messageBoxes[0].text.starts_with(u"This firmware file is made for"));

    // Even a good image does not update until the controller has arrived again.
    const uint32_t requestsBefore = rig.controller.TotalRequests();
    ASSERT_TRUE(rig.ClickAndChoose(good));
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.controller.TotalRequests(), requestsBefore);
    EXPECT_FALSE(rig.controller.UpdateEnded());
    EXPECT_TRUE(rig.Shown().buttonEnabled) << "the refused start did not touch the button";
    // The refused start is not silent: it says why and what to do.
    ASSERT_EQ(rig.Shown().messageBoxes.size(), 2u);
    EXPECT_EQ(rig.Shown().messageBoxes[1].text,
              NotStartedMessageText(rig.language, rig.LogPath().u16string()));
    EXPECT_TRUE(rig.Shown().messageBoxes[1].text.starts_with(u"The update did not start: the last update failed"));
    EXPECT_EQ(rig.Shown().messageBoxes[1].kind, EMessageBoxKind::Error);

    rig.simulated.Unplug();
    rig.DeviceChange(0x8004);
    EXPECT_FALSE(rig.Shown().buttonEnabled);
    rig.simulated.SetPresent(true);
    rig.DeviceChange(0x8000);
    EXPECT_EQ(rig.dialog->UpdateRunning(), 0);
    ASSERT_TRUE(rig.Shown().buttonEnabled);

    ASSERT_TRUE(rig.ClickAndChoose(good));
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_TRUE(rig.ClosedLogText().ends_with(SUCCESS_LOG_END));
}

TEST(UsbUpdateClick, StartWithUpdateRunningWritesOnlyTheHandlersLines)
{
    CDialogRig rig;
    rig.Start();
    const std::filesystem::path wrongType = rig.WriteImage("other.dat", MakeImageBytes(CONTENT_LENGTH, 0x200F));
    ASSERT_TRUE(rig.ClickAndChoose(wrongType));
    ASSERT_TRUE(rig.FinishUpdate());
    // The same image again: opened anew (the earlier handle is closed first), the worker ends
    // at once.
    ASSERT_TRUE(rig.ClickAndChoose(wrongType));
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.ClosedLogText(), u"打开文件\r\n打开文件成功\r\n读取crc\r\n");
}

// updateRunning is the dialog's: set when its worker starts an update, cleared only when the
// update succeeds, so every failure keeps the next update away until the controller arrives.
struct running_flag_case {
    const char* name;
    uint16_t pid;
    std::vector<fault_rule> faults;
    int runningAfter;
    // The failure box's first sentence.
    std::u16string_view failure;
};

class UpdateRunningFlag : public ::testing::TestWithParam<running_flag_case> {};

TEST_P(UpdateRunningFlag, ClearedOnlyBySuccess)
{
    const running_flag_case& c = GetParam();
    CDialogRig rig;
    rig.Start();
    for (const fault_rule& fault : c.faults)
        rig.controller.AddFault(fault);
    ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("image.dat", MakeImageBytes(CONTENT_LENGTH, c.pid))));
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.dialog->UpdateRunning(), c.runningAfter);
    EXPECT_EQ(rig.controller.UpdateEnded(), c.runningAfter == 0);
    // Only a success shows its message and label; only a refused type gives the button back.
    const recorded_window shown = rig.Shown();
    EXPECT_EQ(shown.successLabelVisible, c.runningAfter == 0);
    // Every ending shows one message box: the success, or what failed, the next step and the log.
    ASSERT_EQ(shown.messageBoxes.size(), 1u);
    const recorded_message_box& box = shown.messageBoxes[0];
    EXPECT_EQ(box.caption, u"Tavisk Update v2.16");
    if (c.runningAfter == 0) {
        EXPECT_EQ(box.kind, EMessageBoxKind::Plain);
        EXPECT_EQ(box.text, u"Updated successful!");
    } else {
        EXPECT_EQ(box.kind, EMessageBoxKind::Error);
        EXPECT_EQ(box.text, std::u16string(c.failure) +
                                u"\r\n\r\nUnplug the controller, hold LB + RB and plug it in again, then click "
                                u"USB_Update to update again.\r\n\r\nThe update log is here:\r\n" +
                                rig.LogPath().u16string());
    }
    EXPECT_EQ(shown.buttonEnabled, c.pid != SUPPORTED_GAMEPAD_TYPE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateRunningFlag,
    ::testing::Values(
        running_flag_case{"Success", 0x2015, {}, 0, {}},
        running_flag_case{"TypeMismatch", 0x200F, {}, 1,
                          u"This firmware file is made for another controller."},
        running_flag_case{"FlashInfoUnanswered", 0x2015, {fault_rule{CMD_FLASH_INFO, 1, EFaultKind::NoReply}}, 1,
                          u"The controller did not describe its flash."},
        running_flag_case{"EveryWriteRefused", 0x2015, {fault_rule{CMD_WRITE_DATA, 0, EFaultKind::Status}}, 1,
                          u"The controller did not acknowledge the firmware data."},
        running_flag_case{"Block2Differs", 0x2015, {fault_rule{CMD_BLOCK_CRC, 1, EFaultKind::WrongCrc}}, 1,
                          u"The firmware in the controller differs from the file."},
        running_flag_case{"HeadNotSaved", 0x2015, {fault_rule{CMD_SAVE_HEAD, 1, EFaultKind::Status}}, 1,
                          u"The controller did not confirm committing the new firmware."},
        running_flag_case{"AnswersOutOfStep", 0x2015,
                          {fault_rule{CMD_FLASH_INFO, 1, EFaultKind::DifferingSecond, 1, 0xC1, 60}}, 1,
                          u"The controller's answers came out of step (an answer came that no request was waiting "
                          u"for), so what they said could not be trusted; the update stopped and nothing was "
                          u"committed."},
        running_flag_case{"AnswersOutOfStepAfterTheCommit", 0x2015,
                          {fault_rule{CMD_SAVE_HEAD, 1, EFaultKind::DifferingSecond, 1, 0xC1, 0}}, 1,
                          u"The new firmware was committed, but the controller's answers came out of step after the "
                          u"commit, so its check cannot be trusted."}),
    CaseName());

// With a log claimed for each attempt (the desktop program's), every click writes a log of its
// own and the earlier ones stay; when none can be claimed, nothing starts and the folder is named.
TEST(UsbUpdateClick, EachAttemptWritesTheLogItClaimed)
{
    CDialogRig rig;
    std::vector<std::filesystem::path> claims{rig.logDirectory.Path() / "a.txt", rig.logDirectory.Path() / "b.txt"};
    size_t next = 0;
    bool refuse = false;
    update_dialog_platform platform = rig.Platform();
    platform.logPath = rig.logDirectory.Path();
    platform.claimLogPath = [&]() -> std::optional<std::filesystem::path> {
        if (refuse)
            return std::nullopt;
        return claims.at(next++);
    };
    rig.dialog = std::make_unique<CUpdateDlg>(platform, std::make_unique<CSimulatedConnection>(rig.controller, rig.clock));
    rig.dialog->OnInitDialog();
    const std::filesystem::path image = rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH));

    // The controller is plugged in again before each next update.
    ASSERT_TRUE(rig.ClickAndChoose(image));
    ASSERT_TRUE(rig.FinishUpdate());
    rig.DeviceChange(0x8000);
    ASSERT_TRUE(rig.ClickAndChoose(image));
    ASSERT_TRUE(rig.FinishUpdate());
    rig.DeviceChange(0x8000);
    refuse = true;
    ASSERT_TRUE(rig.ClickAndChoose(image));
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    const std::vector<recorded_message_box> boxes = rig.Shown().messageBoxes;
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, u"The update log could not be created in:\r\n" + rig.logDirectory.Path().u16string());
    EXPECT_EQ(boxes[2].kind, EMessageBoxKind::Error);
    rig.dialog.reset();
    const std::u16string successEnd = u"写入成功\r\n升级结束:success---exitCode:0---device:" +
                                      ToUtf16(SIMULATED_DEVICE_PATH) + u"\r\n";
    EXPECT_TRUE(LogText(claims[0]).ends_with(successEnd));
    EXPECT_TRUE(LogText(claims[1]).ends_with(successEnd));
    EXPECT_FALSE(std::filesystem::exists(rig.LogPath()));
}

// The failure box in Chinese: the same three parts, in the user's language, the log's place unchanged.
TEST(UsbUpdateClick, FailureBoxInChinese)
{
    CDialogRig rig({{}, true, LANGUAGE_CHINESE_PRC});
    rig.Start();
    rig.controller.AddFault(fault_rule{CMD_WRITE_DATA, 0, EFaultKind::Status});
    ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("image.dat", MakeImageBytes(CONTENT_LENGTH))));
    ASSERT_TRUE(rig.FinishUpdate());
    ASSERT_EQ(rig.Shown().messageBoxes.size(), 1u);
    const recorded_message_box box = rig.Shown().messageBoxes[0];
    EXPECT_EQ(box.caption, u"Tavisk Update v2.16");
    EXPECT_EQ(box.kind, EMessageBoxKind::Error);
    EXPECT_FALSE(box.onUiThread) << "shown by the worker, as the success is";
    EXPECT_EQ(box.text, u"手柄没有确认收到固件数据。\r\n\r\n请拔下手柄，按住 LB + RB 重新插入 USB，然后再次点击升级按钮更新。"
                        u"\r\n\r\n更新日志位于：\r\n" +
                            rig.LogPath().u16string());
    // The log stays exactly as it was: the failure box adds nothing to it.
    EXPECT_EQ(rig.ClosedLogText().find(u"更新失败"), std::u16string::npos);
}

} // namespace

} // namespace tavisk
