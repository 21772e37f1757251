// What the user-interface thread may do while an update thread is alive, each rule shown by
// holding the worker inside an exchange with the controller.
#include "DialogRig.h"
#include "hid/TextEncoding.h"
#include "dialog/UpdateApp.h"

#include <gtest/gtest.h>

#include <future>

namespace tavisk {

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
    EXPECT_TRUE(rig.Shown().buttonEnabled);
}

TEST_F(UpdateThreadRules, RemovalDuringTheUpdateDisablesTheButtonOnceItHasEnded)
{
    rig.simulated.Unplug();
    rig.DeviceChange(0x8004);
    EXPECT_EQ(rig.gate.PresenceChecks(), checksBefore);

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    EXPECT_EQ(rig.gate.PresenceChecks(), checksBefore + 1);
    EXPECT_FALSE(rig.Shown().buttonEnabled);
    EXPECT_EQ(rig.Shown().debugOutput, std::vector<std::u16string>{u"Tavisk Update v2.16"});
    // The unplugged controller failed the update; it stays marked as running.
    EXPECT_EQ(rig.dialog->UpdateRunning(), 1);
    // The failure is shown, with the log's place.
    ASSERT_EQ(rig.Shown().messageBoxes.size(), 1u);
    EXPECT_EQ(rig.Shown().messageBoxes[0].kind, EMessageBoxKind::Error);
    // The controller went during the update: the box says so, as the command line would.
    EXPECT_TRUE(rig.Shown().messageBoxes[0].text.starts_with(u"The connection to the controller was lost"))
        << ToUtf8(rig.Shown().messageBoxes[0].text);
    EXPECT_TRUE(rig.Shown().messageBoxes[0].text.ends_with(rig.LogPath().u16string()));
}

TEST_F(UpdateThreadRules, ClickNeitherClosesNorReplacesTheImageOrTheLog)
{
    const std::filesystem::path other = rig.WriteImage("other.dat", MakeImageBytes(CONTENT_LENGTH, 0x200F));
    rig.view.AnswerNextOpenFile(other.u16string());
    // A click queued before the worker disabled the button.
    rig.dialog->OnUsbUpdateClicked();

    EXPECT_EQ(rig.Shown().fileRequests.size(), 1u);
    EXPECT_EQ(rig.dialog->ImagePath(), image.u16string());

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    // The update ran to its end on its own image and its own log.
    EXPECT_TRUE(rig.controller.UpdateEnded());
    const std::u16string log = rig.ClosedLogText();
    EXPECT_EQ(log.rfind(u"打开文件\r\n打开文件成功\r\n读取crc\r\n开始升级\r\n", 0), 0u);
    EXPECT_TRUE(log.ends_with(SUCCESS_LOG_END));
}

TEST_F(UpdateThreadRules, CloseWaitsForTheUpdateThenCloses)
{
    // The close box, then Enter.
    rig.dialog->OnCancel();
    rig.dialog->OnOK();
    EXPECT_FALSE(rig.Shown().ended.has_value());

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());

    EXPECT_EQ(rig.Shown().ended, EDialogResult::Ok);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    EXPECT_EQ(rig.Shown().messageBoxes.size(), 1u);
}

// The worker's last act is to post its end to the user-interface thread through the window. A
// close that comes between that post and its handling must wait for it: the window (and the
// post in it) must outlive the worker.
TEST_F(UpdateThreadRules, ACloseRacingTheWorkersEndWaitsForTheEnd)
{
    rig.gate.Release();
    ASSERT_TRUE(rig.view.WaitForTask(SAFETY_BOUND)) << "the worker posted its end";
    EXPECT_TRUE(rig.dialog->UpdateThreadAlive()) << "alive until joined on the user-interface thread";

    rig.dialog->OnCancel();
    EXPECT_FALSE(rig.Shown().ended.has_value()) << "closed while the worker's end was still on its way";

    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_FALSE(rig.dialog->UpdateThreadAlive());
    EXPECT_EQ(rig.Shown().ended, EDialogResult::Cancel);
    EXPECT_TRUE(rig.controller.UpdateEnded());
}

TEST_F(UpdateThreadRules, ARemovalAskedForDuringTheUpdateIsRefused)
{
    EXPECT_FALSE(rig.dialog->OnDeviceQueryRemove());
    rig.dialog->OnDeviceQueryRemoveFailed();
    EXPECT_EQ(rig.releases.load(), 0);
    EXPECT_EQ(rig.gate.Opens(), opensBefore);

    rig.gate.Release();
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_TRUE(rig.controller.UpdateEnded());
}

TEST_F(UpdateThreadRules, IdentificationDoesNotRunWhileTheUpdateIsHeldInItsSuccessMessage)
{
    // Hold the worker in its success message instead, after updateRunning was cleared.
    std::promise<void> boxShown;
    std::promise<void> userPressesOk;
    std::shared_future<void> pressed = userPressesOk.get_future().share();
    rig.view.SetMessageBoxHandler([&](const recorded_message_box&) {
        boxShown.set_value();
        pressed.wait();
    });
    rig.gate.Release();
    ASSERT_EQ(boxShown.get_future().wait_for(SAFETY_BOUND), std::future_status::ready);
    ASSERT_EQ(rig.dialog->UpdateRunning(), 0);

    rig.DeviceChange(0x8000);
    EXPECT_EQ(rig.gate.Opens(), opensBefore);

    userPressesOk.set_value();
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.gate.Opens(), opensBefore + 1);
    EXPECT_TRUE(rig.Shown().successLabelVisible);
}

// The whole program as it runs: the application runs the dialog modally, the user clicks,
// picks the image, waits for the success message and closes the dialog.
TEST(UpdateApp, ModalRunFromStartToClose)
{
    CDialogRig rig;
    const std::vector<uint8_t> imageBytes = MakeImageBytes(CONTENT_LENGTH);
    const std::filesystem::path image = rig.WriteImage("good.dat", imageBytes);
    rig.view.AnswerNextOpenFile(image.u16string());
    int step = 0;
    // The modal run: initialisation, then the user acts whenever the dialog is idle and the
    // dialog runs what the worker leaves for it, until the dialog ends.
    const auto runModal = [&](CUpdateDlg& dialog) {
        dialog.OnInitDialog();
        while (!rig.Shown().ended) {
            if (step == 0) {
                ++step;
                dialog.OnUsbUpdateClicked();
                continue;
            }
            if (step == 1 && rig.Shown().successLabelVisible) {
                ++step;
                dialog.OnCancel(); // the close box
                continue;
            }
            if (!rig.view.RunOneTask(SAFETY_BOUND))
                break;
        }
    };

    CUpdateApp app(rig.Platform(), [&rig] { return std::make_unique<CGatedConnection>(rig.simulated); }, runModal);
    EXPECT_EQ(app.Run(), 0);

    EXPECT_EQ(step, 2);
    EXPECT_EQ(rig.Shown().ended, EDialogResult::Cancel);
    EXPECT_TRUE(rig.controller.UpdateEnded());
    ASSERT_EQ(rig.Shown().messageBoxes.size(), 1u);
    EXPECT_EQ(rig.Shown().messageBoxes[0].text, u"Updated successful!");
    EXPECT_TRUE(LogText(rig.LogPath()).ends_with(SUCCESS_LOG_END)); // the dialog has gone with its log
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

} // namespace

} // namespace tavisk
