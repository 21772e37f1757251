// What the user-interface thread may do while an update thread is alive, each rule shown by
// holding the worker inside an exchange with the controller.
#include "DialogRig.h"
#include "app/UpdateApp.h"

#include <gtest/gtest.h>

#include <future>

namespace {

constexpr uint32_t CONTENT_LENGTH = 3 * 4096;

// A dialog whose update thread is held at its 100th write (well inside the transfer).
class UpdateThreadRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        rig.Start();
        image = rig.WriteImage("good.dat", MakeImageBytes(CONTENT_LENGTH));
        rig.gate.HoldWrite(100);
        ASSERT_TRUE(rig.ClickAndChoose(image));
        ASSERT_TRUE(rig.gate.WaitUntilHeld(SAFETY_BOUND));
        ASSERT_TRUE(rig.dialog->UpdateThreadAlive());
        checksBefore = rig.gate.PresenceChecks();
        opensBefore = rig.gate.Opens();
    }

    CDialogRig rig;
    std::filesystem::path image;
    uint64_t checksBefore = 0;
    uint64_t opensBefore = 0;
};

TEST_F(UpdateThreadRules, ArrivalWaitsUntilTheUpdateHasEnded)
{
    rig.DeviceChange(0x8000);

    // Neither the connection nor updateRunning is touched under the running update.
    EXPECT_EQ(rig.gate.PresenceChecks(), checksBefore);
    EXPECT_EQ(rig.gate.Opens(), opensBefore);
    EXPECT_EQ(rig.dialog->UpdateRunning(), 1);

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    // Then the arrival is looked at: the controller is there, identification runs.
    EXPECT_EQ(rig.gate.PresenceChecks(), checksBefore + 1);
    EXPECT_EQ(rig.gate.Opens(), opensBefore + 1);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_TRUE(rig.Button().enabled);
}

TEST_F(UpdateThreadRules, RemovalDuringTheUpdateDisablesTheButtonOnceItHasEnded)
{
    rig.simulated.Unplug();
    rig.DeviceChange(0x8004);
    EXPECT_EQ(rig.gate.PresenceChecks(), checksBefore);

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    EXPECT_EQ(rig.gate.PresenceChecks(), checksBefore + 1);
    EXPECT_FALSE(rig.Button().enabled);
    EXPECT_EQ(rig.windows.DebugOutput(), std::vector<std::u16string>{u"Tavisk Update v2.16"});
    // The unplugged controller failed the update; it stays marked as running.
    EXPECT_EQ(rig.dialog->UpdateRunning(), 1);
    EXPECT_TRUE(rig.windows.MessageBoxes().empty());
}

TEST_F(UpdateThreadRules, ClickNeitherClosesNorReplacesTheImageOrTheLog)
{
    const std::filesystem::path other = rig.WriteImage("other.dat", MakeImageBytes(CONTENT_LENGTH, 0x200F));
    rig.windows.AnswerNextOpenFile(other.u16string());
    // A click queued before the worker disabled the button.
    rig.windows.DeliverCommand(IDC_USB_UPDATE, NOTIFY_BUTTON_CLICKED);

    EXPECT_EQ(rig.windows.OpenFileRequests().size(), 1u);
    EXPECT_EQ(rig.dialog->ImagePath(), image.u16string());

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    // The update ran to its end on its own image and its own log.
    EXPECT_TRUE(rig.controller.UpdateEnded());
    const std::u16string log = rig.ClosedLogText();
    EXPECT_EQ(log.rfind(u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\n", 0), 0u);
    EXPECT_TRUE(log.ends_with(u"写入成功\r\n"));
}

TEST_F(UpdateThreadRules, CloseWaitsForTheUpdateThenCloses)
{
    rig.windows.SendMessageW(rig.windows.DialogWindow(), MSG_CLOSE, 0, 0);
    rig.windows.DeliverCommand(DIALOG_ID_OK, NOTIFY_BUTTON_CLICKED);
    EXPECT_FALSE(rig.windows.DialogEnded());

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    EXPECT_TRUE(rig.windows.DialogEnded());
    EXPECT_EQ(rig.windows.DialogResult(), DIALOG_ID_OK);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_EQ(rig.windows.MessageBoxes().size(), 1u);
}

TEST_F(UpdateThreadRules, IdentificationDoesNotRunWhileTheUpdateIsHeldInItsSuccessMessage)
{
    // Hold the worker in its success message instead, after updateRunning was cleared.
    std::promise<void> boxShown;
    std::promise<void> userPressesOk;
    std::shared_future<void> pressed = userPressesOk.get_future().share();
    rig.windows.SetMessageBoxHandler([&](const headless_message_box&) {
        boxShown.set_value();
        pressed.wait();
        return MESSAGE_BOX_ANSWER_OK;
    });
    rig.gate.Release();
    ASSERT_EQ(boxShown.get_future().wait_for(SAFETY_BOUND), std::future_status::ready);
    ASSERT_EQ(rig.dialog->UpdateRunning(), 0);

    rig.DeviceChange(0x8000);
    EXPECT_EQ(rig.gate.Opens(), opensBefore);

    userPressesOk.set_value();
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.gate.Opens(), opensBefore + 1);
    EXPECT_TRUE(rig.SuccessLabel().visible);
}

// The whole program as it runs: the application runs the dialog modally, the user clicks,
// picks the image, waits for the success message and closes the dialog.
TEST(UpdateApp, ModalRunFromStartToClose)
{
    CDialogRig rig;
    const std::vector<uint8_t> imageBytes = MakeImageBytes(CONTENT_LENGTH);
    const std::filesystem::path image = rig.WriteImage("good.dat", imageBytes);
    rig.windows.AnswerNextOpenFile(image.u16string());
    int step = 0;
    rig.windows.SetUser([&](CHeadlessWindows& windows) {
        if (step == 0) {
            ++step;
            return windows.Click(IDC_USB_UPDATE);
        }
        if (step == 1 && !windows.Control(IDC_STATIC).visible)
            return false; // the update is still running
        if (step == 1) {
            ++step;
            windows.PostMessageW(windows.DialogWindow(), MSG_CLOSE, 0, 0);
            return true;
        }
        return false;
    });

    CUpdateApp app(rig.Platform(), [&rig] { return std::make_unique<CGatedConnection>(rig.simulated); });
    EXPECT_EQ(app.Run(), 0);

    EXPECT_EQ(step, 2);
    EXPECT_TRUE(rig.windows.DialogEnded());
    EXPECT_EQ(rig.windows.DialogResult(), DIALOG_ID_CANCEL);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    ASSERT_EQ(rig.windows.MessageBoxes().size(), 1u);
    EXPECT_EQ(rig.windows.MessageBoxes()[0].text, u"Updated successful!");
    EXPECT_TRUE(LogText(rig.LogPath()).ends_with(u"写入成功\r\n")); // the dialog has gone with its log
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

} // namespace
