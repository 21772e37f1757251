// The dialog notices a controller by itself where no device-change event would tell it: when the
// program that held it lets go, and (without such events at all) when it first appears. And a
// removal asked for by the system is followed through its three messages.
#include "DialogRig.h"
#include "dialog/FailureMessage.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Busy is said with what to do, in the user's language; once the other program lets go the next
// poll finds the controller, identifies it and stops polling.
TEST(PresenceWatch, ABusyControllerIsNoticedOnceTheOtherProgramLetsGo)
{
    const struct {
        uint16_t language;
        std::u16string_view busy;
        std::u16string_view instructions;
    } cases[] = {
        {LANGUAGE_ENGLISH_US,
         u"The controller is in use by another program. Let that program finish its update or close it; this "
         u"window notices by itself when the controller is free.",
         TEXT_INSTRUCTIONS_EN},
        {LANGUAGE_CHINESE_PRC, u"手柄正被另一个程序占用。请等待该程序完成升级或将其关闭；手柄空闲后本窗口会自动发现。",
         TEXT_INSTRUCTIONS_ZH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        CDialogRig rig({{}, false, c.language});
        rig.held = true;
        rig.Start();
        EXPECT_EQ(rig.Shown().instructions, c.busy);
        EXPECT_FALSE(rig.Shown().buttonEnabled);
        const uint32_t poll = rig.Shown().presencePollMs;
        EXPECT_GT(poll, 0u);
        EXPECT_LE(poll, 2000u) << "noticed within two seconds";

        // Still held at the first poll: nothing changes.
        rig.dialog->OnPresencePoll();
        EXPECT_EQ(rig.Shown().instructions, c.busy);

        // The other program lets go; no device-change event comes.
        rig.held = false;
        rig.simulated.SetPresent(true);
        rig.dialog->OnPresencePoll();
        EXPECT_EQ(rig.Shown().instructions, c.instructions);
        EXPECT_TRUE(rig.Shown().buttonEnabled);
        EXPECT_EQ(rig.Shown().presencePollMs, 0u) << "found: no more polling";
    }
}

// A controller that is simply absent is waited for by device-change events, not by polling;
// without such events (an emulator's link) the dialog polls until one appears.
TEST(PresenceWatch, WithoutDeviceEventsAControllerAppearingLaterIsFound)
{
    for (const bool pollWhileAbsent : {false, true}) {
        SCOPED_TRACE(pollWhileAbsent);
        CDialogRig rig({{}, false, LANGUAGE_ENGLISH_US});
        rig.pollWhileAbsent = pollWhileAbsent;
        rig.Start();
        EXPECT_EQ(rig.Shown().presencePollMs != 0, pollWhileAbsent);
        if (!pollWhileAbsent)
            continue;
        rig.dialog->OnPresencePoll();
        EXPECT_FALSE(rig.Shown().buttonEnabled);
        rig.simulated.SetPresent(true);
        rig.dialog->OnPresencePoll();
        EXPECT_TRUE(rig.Shown().buttonEnabled);
        EXPECT_EQ(rig.Shown().presencePollMs, 0u);
        // Gone again: polled for again.
        rig.simulated.Unplug();
        rig.DeviceChange(0x0007);
        EXPECT_EQ(rig.Shown().presencePollMs, PRESENCE_POLL_MS);
    }
}

// Query-remove lets go of the handles but not of their notification; a vetoed removal takes the
// controller up again; the completed removal lets go of the notification too.
TEST(QueryRemove, TheNotificationOutlivesTheQueryAndGoesWithTheRemoval)
{
    CDialogRig rig;
    rig.Start();
    const uint64_t opens = rig.gate.Opens();

    EXPECT_TRUE(rig.dialog->OnDeviceQueryRemove());
    EXPECT_EQ(rig.releases.load(), 1);
    EXPECT_EQ(rig.forgets.load(), 0) << "kept, so that a veto is heard";

    rig.dialog->OnDeviceQueryRemoveFailed();
    EXPECT_EQ(rig.gate.Opens(), opens + 1);
    EXPECT_TRUE(rig.Shown().buttonEnabled);

    EXPECT_TRUE(rig.dialog->OnDeviceQueryRemove());
    rig.simulated.Unplug();
    rig.dialog->OnDeviceRemoveComplete();
    EXPECT_EQ(rig.forgets.load(), 1);
    EXPECT_FALSE(rig.Shown().buttonEnabled);
    EXPECT_EQ(rig.Shown().title, u"Tavisk Update v2.16");
}

} // namespace

} // namespace tavisk
