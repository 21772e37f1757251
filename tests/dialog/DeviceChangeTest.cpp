// The dialog's reaction to device changes: every handled event checks presence first, then
// acts by the table; nothing else looks at the event's data.
#include "DialogRig.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

struct device_change_case {
    const char* name;
    uintptr_t eventType;
    bool presentAtEvent;
    bool buttonEnabledAfter;
    uint32_t titleSets;
    uint32_t debugLines;
    uint64_t presenceChecks;
    uint64_t opens;
};

class DeviceChange : public ::testing::TestWithParam<device_change_case> {};

TEST_P(DeviceChange, FollowsTheTable)
{
    const device_change_case& c = GetParam();
    CDialogRig rig; // a supported controller: the button starts enabled
    rig.Start();
    const uint32_t titleSetsBefore = rig.Shown().titleSets;
    const uint64_t checksBefore = rig.gate.PresenceChecks();
    const uint64_t opensBefore = rig.gate.Opens();
    rig.simulated.SetPresent(c.presentAtEvent);

    const bool result = rig.dialog->OnDeviceChange(c.eventType, 0x1234);

    EXPECT_TRUE(result);
    const recorded_window shown = rig.Shown();
    EXPECT_EQ(shown.buttonEnabled, c.buttonEnabledAfter);
    EXPECT_EQ(shown.titleSets - titleSetsBefore, c.titleSets);
    EXPECT_EQ(shown.title, u"Tavisk Update v2.16");
    const std::vector<std::u16string> debug = shown.debugOutput;
    ASSERT_EQ(debug.size(), c.debugLines);
    if (c.debugLines == 1) {
        EXPECT_EQ(debug[0], u"Tavisk Update v2.16");
    }
    EXPECT_EQ(rig.gate.PresenceChecks() - checksBefore, c.presenceChecks);
    EXPECT_EQ(rig.gate.Opens() - opensBefore, c.opens);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChange,
    ::testing::Values(
        device_change_case{"NodesChangedControllerGone", 0x0007, false, false, 1, 0, 1, 0},
        device_change_case{"NodesChangedControllerThere", 0x0007, true, true, 0, 0, 1, 0},
        device_change_case{"ArrivalControllerThere", 0x8000, true, true, 0, 0, 1, 1},
        device_change_case{"ArrivalControllerGone", 0x8000, false, true, 0, 0, 1, 0},
        device_change_case{"RemoveCompleteControllerGone", 0x8004, false, false, 1, 1, 1, 0},
        device_change_case{"RemoveCompleteControllerThere", 0x8004, true, true, 0, 0, 1, 0},
        // Only the low 16 bits name the event.
        device_change_case{"ArrivalWithHighBits", 0x12348000, true, true, 0, 0, 1, 1},
        device_change_case{"OtherEventNoPresenceCheck", 0x0018, false, true, 0, 0, 0, 0}),
    CaseName());

struct arrival_case {
    const char* name;
    uint16_t type;
    bool buttonEnabled;
};

class ControllerArrives : public ::testing::TestWithParam<arrival_case> {};

TEST_P(ControllerArrives, IdentificationDecidesTheButton)
{
    const arrival_case& c = GetParam();
    controller_config config;
    config.type = c.type;
    CDialogRig rig({config, false, LANGUAGE_ENGLISH_US});
    rig.Start();
    ASSERT_FALSE(rig.Shown().buttonEnabled);

    rig.simulated.SetPresent(true);
    rig.DeviceChange(0x8000);

    EXPECT_EQ(rig.Shown().buttonEnabled, c.buttonEnabled);
    EXPECT_EQ(rig.controller.CommandCount(CMD_IDENTIFY), 10u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerArrives,
                         ::testing::Values(arrival_case{"Type2015", 0x2015, true}, arrival_case{"Type2016", 0x2016, true},
                                           arrival_case{"Type2017", 0x2017, true},
                                           arrival_case{"Type2018", 0x2018, false}),
                         CaseName());

TEST(ControllerArrives, AnsweringOnlyTheSeventhRequestStillEnablesTheButton)
{
    CDialogRig rig({{}, false, LANGUAGE_ENGLISH_US});
    for (uint32_t occurrence = 1; occurrence <= 10; ++occurrence)
        if (occurrence != 7)
            rig.controller.AddFault(fault_rule{CMD_IDENTIFY, occurrence, EFaultKind::NoReply});
    rig.Start();
    rig.simulated.SetPresent(true);
    rig.DeviceChange(0x8000);
    EXPECT_TRUE(rig.Shown().buttonEnabled);
    EXPECT_EQ(rig.controller.CommandCount(CMD_IDENTIFY), 10u);
}

TEST(ControllerArrives, UnrelatedDeviceWithNoControllerOnlyDisablesAndRetitles)
{
    CDialogRig rig({{}, false, LANGUAGE_ENGLISH_US});
    rig.Start();
    for (uintptr_t event : {uintptr_t{0x8000}, uintptr_t{0x8004}, uintptr_t{0x0007}})
        rig.DeviceChange(event);
    EXPECT_FALSE(rig.Shown().buttonEnabled);
    EXPECT_EQ(rig.gate.Opens(), 0u);
    EXPECT_EQ(rig.Shown().title, u"Tavisk Update v2.16");
}

// A controller another program holds looks absent to the search; the instruction text says why
// while it is held, in the user's language, and gives the instructions back once it is released.
TEST(ControllerHeld, TheInstructionTextSaysSoWhileItIsHeld)
{
    const struct {
        uint16_t language;
        std::u16string_view held;
        std::u16string_view instructions;
    } cases[] = {
        {LANGUAGE_ENGLISH_US, u"The controller is in use by another program.", TEXT_INSTRUCTIONS_EN},
        {0x0804, u"手柄正被另一个程序占用。", TEXT_INSTRUCTIONS_ZH},
    };
    for (const auto& c : cases) {
        CDialogRig rig({{}, false, c.language});
        rig.held = true;
        rig.Start();
        EXPECT_TRUE(rig.Shown().instructions.starts_with(c.held)) << c.language << ": held at start";
        EXPECT_FALSE(rig.Shown().buttonEnabled);

        // The other program lets go; the controller is found at the next device change.
        rig.held = false;
        rig.simulated.SetPresent(true);
        rig.DeviceChange(0x8000);
        EXPECT_EQ(rig.Shown().instructions, c.instructions) << c.language << ": released";
        EXPECT_TRUE(rig.Shown().buttonEnabled);

        // Held again after a removal, then gone for good.
        rig.simulated.SetPresent(false);
        rig.held = true;
        rig.DeviceChange(0x0007);
        EXPECT_TRUE(rig.Shown().instructions.starts_with(c.held)) << c.language << ": held again";
        rig.held = false;
        rig.DeviceChange(0x8004);
        EXPECT_EQ(rig.Shown().instructions, c.instructions) << c.language << ": unplugged";
    }
}

// Found, but another updater (a second window, the command line) holds it: the dialog says the
// controller is in use instead of leaving its button off without a word.
TEST(ControllerHeld, AControllerAnotherUpdaterHoldsIsShownAsHeld)
{
    CDialogRig rig({{}, true, LANGUAGE_ENGLISH_US});
    rig.gate.busy = true;
    rig.Start();
    EXPECT_TRUE(rig.Shown().instructions.starts_with(u"The controller is in use by another program."));
    EXPECT_FALSE(rig.Shown().buttonEnabled);
    EXPECT_EQ(rig.controller.CommandCount(CMD_IDENTIFY), 0u) << "nothing is sent to a held controller";

    // The other updater lets go; the next device change finds it free.
    rig.gate.busy = false;
    rig.DeviceChange(0x8000);
    EXPECT_EQ(rig.Shown().instructions, TEXT_INSTRUCTIONS_EN);
    EXPECT_TRUE(rig.Shown().buttonEnabled);
}

// "Safely remove" or a driver update asks first. The idle dialog lets go of the controller, and
// takes it up again when the removal did not happen.
TEST(QueryRemove, WhileIdleTheDialogLetsGoOfTheController)
{
    CDialogRig rig;
    rig.Start();
    ASSERT_TRUE(rig.Shown().buttonEnabled);
    const uint64_t opens = rig.gate.Opens();

    EXPECT_TRUE(rig.dialog->OnDeviceQueryRemove());
    EXPECT_EQ(rig.releases.load(), 1);
    EXPECT_FALSE(rig.Shown().buttonEnabled) << "no update can start on a controller let go of";

    rig.dialog->OnDeviceQueryRemoveFailed();
    EXPECT_EQ(rig.gate.Opens(), opens + 1);
    EXPECT_TRUE(rig.Shown().buttonEnabled);
}

TEST(ControllerHeld, AControllerNobodyHoldsLeavesTheInstructionsAlone)
{
    CDialogRig rig({{}, false, LANGUAGE_ENGLISH_US});
    rig.Start();
    for (uintptr_t event : {uintptr_t{0x8000}, uintptr_t{0x8004}, uintptr_t{0x0007}})
        rig.DeviceChange(event);
    EXPECT_EQ(rig.Shown().instructions, TEXT_INSTRUCTIONS_EN);
}

} // namespace

} // namespace tavisk
