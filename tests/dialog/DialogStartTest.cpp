// The main dialog's start-up and closing.
#include "DialogRig.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Runs the dialog's initialisation and its two ways of closing against the rig's virtual
// controller, on the test's own thread and with no update started. Table-driven cases set
// presence, controller type or language before Start, because initialisation already searches,
// opens and identifies within that call. Assertions then read a snapshot of the recorded window
// and the counters of the gate and controller.
controller_config ControllerOfType(uint16_t type)
{
    controller_config config;
    config.type = type;
    return config;
}

struct start_case {
    const char* name;
    bool present;
    uint16_t type;
    bool silent;
    bool buttonEnabled;
    uint32_t identifyRequests;
};

class DialogStart : public ::testing::TestWithParam<start_case> {};

TEST_P(DialogStart, ButtonFollowsPresenceAndIdentification)
{
    const start_case& c = GetParam();
    CDialogRig rig({ControllerOfType(c.type), c.present, LANGUAGE_ENGLISH_US});
    // The fault has to be in place before Start: identification runs inside OnInitDialog, so a
    // rule added later would miss its requests.
    if (c.silent)
        rig.controller.AddFault(fault_rule{CMD_IDENTIFY, 0, EFaultKind::NoReply});
    rig.Start();

    const recorded_window shown = rig.Shown();
    // The recorded window starts with the button enabled, as the template does. False in the
    // NoController case therefore proves that the dialog disabled it, while true elsewhere may
    // simply be the untouched state.
    EXPECT_EQ(shown.buttonEnabled, c.buttonEnabled);
    EXPECT_EQ(rig.controller.CommandCount(CMD_IDENTIFY), c.identifyRequests);
    // The gate counts every Open asked for, even a refused one, so 0 means an absent controller is
    // not even tried.
    EXPECT_EQ(rig.gate.Opens(), c.present ? 1u : 0u);
    EXPECT_EQ(shown.title, u"Tavisk Update v2.16");
    EXPECT_FALSE(shown.successLabelVisible);
    EXPECT_EQ(shown.progressPos, 0u);
    EXPECT_EQ(shown.progressMax, 100u);
    EXPECT_EQ(rig.dialog->UpdateRunning(), 0);
    // The dialog registers its window for device changes before the first presence check.
    EXPECT_EQ(rig.presenceChecksAtRegistration, std::vector<uint64_t>{0});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogStart,
    ::testing::Values(
        start_case{"NoController", false, 0x2015, false, false, 0},
        start_case{"Type2015", true, 0x2015, false, true, 10},
        start_case{"Type2017", true, 0x2017, false, true, 10},
        // Identification never disables: the template's enabled button stays as it is.
        start_case{"UnsupportedTypeKeepsTemplateState", true, 0x2018, false, true, 10},
        start_case{"SilentControllerKeepsTemplateState", true, 0x2015, true, true, 10}),
    CaseName());

// Time is virtual, so the ten unanswered requests cost no real waiting. The exact product also
// shows that nothing else in start-up advances the clock.
TEST(DialogStart, SilentControllerHoldsTheWindowForTenTimeOuts)
{
    CDialogRig rig;
    rig.controller.AddFault(fault_rule{CMD_IDENTIFY, 0, EFaultKind::NoReply});
    rig.Start();
    EXPECT_EQ(rig.clock.NowMs(), 10u * CONNECTION_OPEN_TIMEOUT_MS);
    EXPECT_TRUE(rig.Shown().messageBoxes.empty());
}

struct language_case {
    const char* name;
    uint16_t language;
    std::u16string_view instructions;
    std::u16string_view successLabel;
};

class DialogLanguage : public ::testing::TestWithParam<language_case> {};

TEST_P(DialogLanguage, InstructionAndSuccessLabelTexts)
{
    const language_case& c = GetParam();
    // No controller is present and none is held elsewhere, so the instructions are the plain ones,
    // not the busy notice.
    CDialogRig rig({{}, false, c.language});
    rig.Start();
    const recorded_window shown = rig.Shown();
    EXPECT_EQ(shown.instructions, c.instructions);
    EXPECT_EQ(shown.successLabel, c.successLabel);
    EXPECT_FALSE(shown.successLabelVisible);
    EXPECT_EQ(shown.title, u"Tavisk Update v2.16");
    EXPECT_EQ(shown.buttonText, u"USB_Update");
}

// The recorded window begins with Chinese instructions and an English success label. The English
// cases thus prove the instructions are replaced, and the Chinese case proves it for the label.
// Taiwan's 0x0404 guards against matching on the primary language alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogLanguage,
    ::testing::Values(language_case{"ChinesePrc", LANGUAGE_CHINESE_PRC, TEXT_INSTRUCTIONS_ZH, u"更新成功！"},
                      language_case{"EnglishUs", LANGUAGE_ENGLISH_US, TEXT_INSTRUCTIONS_EN, u"Updated successful!"},
                      language_case{"ChineseTaiwanIsEnglish", LANGUAGE_CHINESE_TAIWAN, TEXT_INSTRUCTIONS_EN,
                                    u"Updated successful!"}),
    CaseName());

// The close box and Esc reach the dialog as Cancel, Enter as OK (the window system's own
// dialog handling); either ends the modal run at once while no update runs.
TEST(DialogClose, CloseBoxEndsTheDialogWithCancel)
{
    CDialogRig rig;
    rig.Start();
    rig.dialog->OnCancel();
    // The recorded result is empty until EndDialog is called, so this also fails if the dialog
    // stays open.
    EXPECT_EQ(rig.Shown().ended, EDialogResult::Cancel);
}

TEST(DialogClose, EnterEndsTheDialogWithOk)
{
    CDialogRig rig;
    rig.Start();
    rig.dialog->OnOK();
    EXPECT_EQ(rig.Shown().ended, EDialogResult::Ok);
}

} // namespace

} // namespace tavisk
