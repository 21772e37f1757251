// The main dialog's start-up, painting, colours and closing, headless.
#include "DialogRig.h"

#include <gtest/gtest.h>

namespace {

constexpr icon_handle MAIN_ICON = HEADLESS_ICON_BASE + IDR_MAINFRAME;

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

// Runs the start-up against a controller that is absent, answers or stays mute, and reads the
// outcome from the headless windows and the controller's own counters. Faults go in before Start,
// because identification takes place inside it.
TEST_P(DialogStart, ButtonFollowsPresenceAndIdentification)
{
    const start_case& c = GetParam();
    CDialogRig rig({ControllerOfType(c.type), c.present, LANGUAGE_ENGLISH_US});
    if (c.silent)
        rig.controller.AddFault(fault_rule{CMD_IDENTIFY, 0, EFaultKind::NoReply});
    rig.Start();

    EXPECT_EQ(rig.Button().enabled, c.buttonEnabled);
    // NoReply still lets the controller receive and count the request, so the silent case expects
    // 10 like the answered ones.
    EXPECT_EQ(rig.controller.CommandCount(CMD_IDENTIFY), c.identifyRequests);
    // One open for ten requests: the connection is not reopened between them.
    EXPECT_EQ(rig.gate.Opens(), c.present ? 1u : 0u);
    EXPECT_EQ(rig.Title(), u"Tavisk Update v2.16");
    EXPECT_FALSE(rig.SuccessLabel().visible);
    EXPECT_EQ(rig.Progress().progressPos, 0u);
    EXPECT_EQ(rig.Progress().progressMax, 100u);
    EXPECT_EQ(rig.dialog->UpdateRunning(), 0);
    // The dialog gives its window to the connection before the first presence check.
    ASSERT_EQ(rig.notifyWindows.size(), 1u);
    EXPECT_EQ(rig.notifyWindows[0], rig.windows.DialogWindow());
}

// Of these rows, just the one without a controller expects a disabled button; an unsupported type
// or a mute controller leaves it enabled.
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

// The exact product shows that ten requests each wait one full time-out and that nothing else in
// the start-up moves the rig's clock. The user gets no message box.
TEST(DialogStart, SilentControllerHoldsTheWindowForTenTimeOuts)
{
    CDialogRig rig;
    rig.controller.AddFault(fault_rule{CMD_IDENTIFY, 0, EFaultKind::NoReply});
    rig.Start();
    EXPECT_EQ(rig.clock.NowMs(), 10u * CONNECTION_OPEN_TIMEOUT_MS);
    EXPECT_TRUE(rig.windows.MessageBoxes().empty());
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
    CDialogRig rig({{}, false, c.language});
    rig.Start();
    EXPECT_EQ(rig.Instructions().text, c.instructions);
    EXPECT_TRUE(rig.Instructions().visible);
    EXPECT_EQ(rig.SuccessLabel().text, c.successLabel);
    EXPECT_FALSE(rig.SuccessLabel().visible);
    // The title and the button text do not depend on the language, unlike the instructions and the
    // success label.
    EXPECT_EQ(rig.Title(), u"Tavisk Update v2.16");
    EXPECT_EQ(rig.Button().text, u"USB_Update");
}

// Taiwan Chinese must get the English texts: a match on the primary language alone would give it
// the PRC ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogLanguage,
    ::testing::Values(language_case{"ChinesePrc", LANGUAGE_CHINESE_PRC, TEXT_INSTRUCTIONS_ZH, u"更新成功！"},
                      language_case{"EnglishUs", LANGUAGE_ENGLISH_US, TEXT_INSTRUCTIONS_EN, u"Updated successful!"},
                      language_case{"ChineseTaiwanIsEnglish", LANGUAGE_CHINESE_TAIWAN, TEXT_INSTRUCTIONS_EN,
                                    u"Updated successful!"}),
    CaseName());

TEST(DialogStart, SetsBothIconsToTheMainIcon)
{
    CDialogRig rig;
    rig.Start();
    const headless_window dialogWindow = rig.windows.Window(rig.windows.DialogWindow());
    EXPECT_EQ(dialogWindow.bigIcon, MAIN_ICON);
    EXPECT_EQ(dialogWindow.smallIcon, MAIN_ICON);
    EXPECT_EQ(rig.windows.SendMessageW(rig.windows.DialogWindow(), MSG_QUERYDRAGICON, 0, 0),
              static_cast<intptr_t>(MAIN_ICON));
}

struct paint_case {
    const char* name;
    int32_t clientWidth;
    int32_t clientHeight;
    int x;
    int y;
};

class DialogMinimizedPaint : public ::testing::TestWithParam<paint_case> {};

TEST_P(DialogMinimizedPaint, DrawsTheIconCentred)
{
    const paint_case& c = GetParam();
    CDialogRig rig;
    rig.Start();
    const window_handle dialogWindow = rig.windows.DialogWindow();
    // The window must be minimized and sized before the message is sent: a normal window draws no
    // icon, and the client size sets the position.
    rig.windows.SetIconic(dialogWindow, true);
    rig.windows.SetClientRect(dialogWindow, window_rect{0, 0, c.clientWidth, c.clientHeight});

    rig.windows.SendMessageW(dialogWindow, MSG_PAINT, 0, 0);

    const std::vector<headless_icon_draw> draws = rig.windows.IconDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].x, c.x);
    EXPECT_EQ(draws[0].y, c.y);
    EXPECT_EQ(draws[0].icon, MAIN_ICON);
    // The background is erased first, on the same paint context.
    bool erased = false;
    // The erase message carries the device context in wParam, so comparing it with the context of
    // the draw ties the erase to this paint and not to another.
    for (const headless_message& m : rig.windows.DefaultAnswered())
        erased |= m.message == MSG_ICONERASEBKGND && m.wParam == draws[0].context;
    EXPECT_TRUE(erased);
}

// The numbers fit a 32-pixel icon: (36 - 32 + 1) / 2 = 2. For a client area smaller than the icon
// the position can turn negative, -5 for a width of 20.
INSTANTIATE_TEST_SUITE_P(Cases, DialogMinimizedPaint,
                         ::testing::Values(paint_case{"Square36", 36, 36, 2, 2}, paint_case{"Odd37By40", 37, 40, 3, 4},
                                           paint_case{"SmallerThanIcon", 20, 31, -5, 0}),
                         CaseName());

// The dialog's own code draws no icon here and passes the message on, so the paint message is the
// last one in the list of those given default handling.
TEST(DialogPaint, NormalWindowLeavesPaintingToTheDialog)
{
    CDialogRig rig;
    rig.Start();
    rig.windows.SendMessageW(rig.windows.DialogWindow(), MSG_PAINT, 0, 0);
    EXPECT_TRUE(rig.windows.IconDraws().empty());
    const std::vector<headless_message> defaulted = rig.windows.DefaultAnswered();
    // Calling back() on an empty vector is undefined, so an empty list has to end the test here.
    ASSERT_FALSE(defaulted.empty());
    EXPECT_EQ(defaulted.back().message, MSG_PAINT);
}

struct colour_case {
    const char* name;
    uint32_t kind;
    int controlId;
    brush_handle brush;
    bool coloured;
};

class DialogColours : public ::testing::TestWithParam<colour_case> {};

TEST_P(DialogColours, OnlyAStaticRequestFromTheButtonIsBlueOnWhite)
{
    const colour_case& c = GetParam();
    CDialogRig rig;
    rig.Start();
    const window_handle dialogWindow = rig.windows.DialogWindow();
    const paint_context context = 0xDC99;
    // Adding the kind to the message box code gives the request for that control type, 3 for a
    // button and 6 for a static. wParam is the context to set up and lParam the control that asks.
    const intptr_t brush =
        rig.windows.SendMessageW(dialogWindow, MSG_CTLCOLORMSGBOX + c.kind, context,
                                 static_cast<intptr_t>(rig.windows.GetDlgItem(dialogWindow, c.controlId)));
    EXPECT_EQ(static_cast<brush_handle>(brush), c.brush);
    const auto colours = rig.windows.PaintColours();
    if (c.coloured) {
        ASSERT_EQ(colours.count(context), 1u);
        EXPECT_EQ(colours.at(context).first, 0x00FF0000u);
        EXPECT_EQ(colours.at(context).second, 0x00FFFFFFu);
    } else {
        // No entry means the handler left the colours of the context alone; together with the
        // default brush above, this shows the request went to the system's handling.
        EXPECT_EQ(colours.count(context), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogColours,
    ::testing::Values(colour_case{"StaticFromButton", 6, IDC_USB_UPDATE, HEADLESS_WHITE_BRUSH, true},
                      // A push button asks for button colours and gets the system's.
                      colour_case{"ButtonFromButton", 3, IDC_USB_UPDATE, HEADLESS_DEFAULT_BRUSH_BASE + 3, false},
                      colour_case{"StaticFromInstructions", 6, IDC_INSTRUCTIONS, HEADLESS_DEFAULT_BRUSH_BASE + 6, false}),
    CaseName());

TEST(DialogClose, CloseBoxEndsTheDialogWithCancel)
{
    CDialogRig rig;
    rig.Start();
    rig.windows.SendMessageW(rig.windows.DialogWindow(), MSG_CLOSE, 0, 0);
    EXPECT_TRUE(rig.windows.DialogEnded());
    EXPECT_EQ(rig.windows.DialogResult(), DIALOG_ID_CANCEL);
}

// A dialog receives Enter as a command with the OK ID, so the test delivers that command and no
// key message.
TEST(DialogClose, EnterEndsTheDialogWithOk)
{
    CDialogRig rig;
    rig.Start();
    rig.windows.DeliverCommand(DIALOG_ID_OK, NOTIFY_BUTTON_CLICKED);
    EXPECT_TRUE(rig.windows.DialogEnded());
    EXPECT_EQ(rig.windows.DialogResult(), DIALOG_ID_OK);
}

} // namespace
