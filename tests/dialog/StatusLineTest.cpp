// The status line under the bar: the image's version and the step of the update, the warning not
// to unplug while the flash is being changed, each text handed to the view once; and the success
// box that says where the log is.
#include "DialogRig.h"
#include "hid/TextEncoding.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Three 4096-byte blocks: 268 chunks of at most 46 bytes, so the bar passes every percentage.
constexpr uint32_t CONTENT_LENGTH = 3 * 4096;
// Stored in a single header byte by BetaImage, so only values up to 255 survive; the expected
// prefixes below spell out this 3 as "beta 3".
constexpr uint16_t IMAGE_BETA = 3;

// The default type is the one the controller accepts. A case that passes another, such as 0x200F,
// gets a well-formed image that is refused at identification, before the flash is touched.
std::vector<uint8_t> BetaImage(uint32_t pid = SUPPORTED_GAMEPAD_TYPE)
{
    std::vector<uint8_t> bytes = MakeImageBytes(CONTENT_LENGTH, pid);
    bytes[HEADER_BETA_OFFSET] = IMAGE_BETA;
    return bytes;
}

// Brackets keep an empty text visible in a failure message: the texts "erasing" and "" print as
// "[erasing] [] ", so a missing or extra clearing can be seen.
std::string Printable(const std::vector<std::u16string>& texts)
{
    std::string out;
    for (const std::u16string& text : texts)
        out += "[" + ToUtf8(text) + "] ";
    return out;
}

// The views point at string literals, which outlive the test run; a case built from a temporary
// string would dangle.
struct status_case {
    const char* name;
    uint16_t language;
    // "Firmware 2.16 beta 3: " in the language.
    std::u16string_view prefix;
    // Bare step words. The test adds the prefix, the percentage and the warning, so the prefix
    // must bring its own separator: a colon and space in English, a full-width colon alone in
    // Chinese.
    std::u16string_view identifying, erasing, writing, verifying, committing, ending;
    std::u16string_view warning;
};

class StatusLine : public ::testing::TestWithParam<status_case> {};

TEST_P(StatusLine, WholeUpdateShowsEveryStepInOrderEachOnceAndClearsAtTheEnd)
{
    const status_case& c = GetParam();
    CDialogRig rig({{}, true, c.language});
    rig.Start();
    ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("image.dat", BetaImage())));
    ASSERT_TRUE(rig.FinishUpdate());
    ASSERT_TRUE(rig.controller.UpdateEnded());

    // Only identification goes unwarned. In English, erasing with the warning becomes "Firmware
    // 2.16 beta 3: erasing", a line break, then "Do not unplug the controller."
    const auto line = [&](std::u16string_view step, bool warned) {
        std::u16string text = std::u16string(c.prefix) + std::u16string(step);
        if (warned)
            text += u"\r\n" + std::u16string(c.warning);
        return text;
    };
    // While writing, the bar's percentages: every one from 0 to 99, the last chunk's look-ahead
    // position for this image (the bar then goes back to 0 when the update has succeeded).
    std::vector<std::u16string> expected{line(c.identifying, false), line(c.erasing, true)};
    // The 268 chunks share 100 percentages, so many chunks leave the text unchanged and must not
    // send it again. With two lines before, four after and the clearing, 107 texts are expected.
    for (int percent = 0; percent <= 99; ++percent)
        expected.push_back(line(std::u16string(c.writing) + u" " + ToUtf16(std::to_string(percent)) + u" %", true));
    // The blocks behind the head, the commit, the head's blocks, the end; then the box.
    for (std::u16string_view step : {c.verifying, c.committing, c.verifying, c.ending})
        expected.push_back(line(step, true));
    // The empty text is the clearing, and it must be the last one sent.
    expected.emplace_back();

    const recorded_window shown = rig.Shown();
    EXPECT_EQ(shown.statuses, expected) << Printable(shown.statuses);
    EXPECT_EQ(shown.offUiThread, std::vector<std::string>{});
    // Guards the index below: with fewer than two positions the unsigned subtraction would wrap
    // around.
    ASSERT_GE(shown.positionsSent.size(), 2u);
    EXPECT_EQ(shown.positionsSent[shown.positionsSent.size() - 2], 99u) << "the line said what the bar showed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLine,
    ::testing::Values(status_case{"English", LANGUAGE_ENGLISH_US, u"Firmware 2.16 beta 3: ", u"identifying the controller",
                                  u"erasing", u"writing", u"verifying", u"committing", u"ending the update",
                                  u"Do not unplug the controller."},
                      status_case{"Chinese", LANGUAGE_CHINESE_PRC, u"固件 2.16 beta 3：", u"正在识别手柄", u"正在擦除",
                                  u"正在写入", u"正在校验", u"正在提交", u"正在结束更新", u"请勿拔下手柄。"}),
    CaseName());

struct stopped_case {
    const char* name;
    uint32_t pid;
    std::vector<fault_rule> faults;
    std::vector<std::u16string> statuses;
};

class StatusLineOfAFailure : public ::testing::TestWithParam<stopped_case> {};

TEST_P(StatusLineOfAFailure, StopsWhereTheUpdateStoppedAndIsClearedBeforeTheBox)
{
    const stopped_case& c = GetParam();
    CDialogRig rig;
    rig.Start();
    // Added after the start, so the start-up exchanges with the controller run without faults.
    for (const fault_rule& fault : c.faults)
        rig.controller.AddFault(fault);
    // Stays empty if no box is ever shown, so the last comparison fails in that case too.
    std::vector<std::u16string> statusesAtTheBox;
    // The texts are copied while the box is up. The final list alone would look the same if the
    // line were cleared only after the user had closed the box.
    rig.view.SetMessageBoxHandler([&](const recorded_message_box&) { statusesAtTheBox = rig.view.Shown().statuses; });
    ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("image.dat", BetaImage(c.pid))));
    ASSERT_TRUE(rig.FinishUpdate());
    EXPECT_EQ(rig.Shown().statuses, c.statuses) << Printable(rig.Shown().statuses);
    EXPECT_EQ(statusesAtTheBox, c.statuses) << "cleared before the box showed";
}

// The refused type ends before erasing, so no warning ever appears. In the second case 0 % is
// already shown when the first write is refused, so the line goes from there straight to empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLineOfAFailure,
    ::testing::Values(
        stopped_case{"TypeRefused", 0x200F, {}, {u"Firmware 2.16 beta 3: identifying the controller", u""}},
        stopped_case{"FirstWriteRefused",
                     SUPPORTED_GAMEPAD_TYPE,
                     {fault_rule{CMD_WRITE_DATA, 0, EFaultKind::Status}},
                     {u"Firmware 2.16 beta 3: identifying the controller",
                      u"Firmware 2.16 beta 3: erasing\r\nDo not unplug the controller.",
                      u"Firmware 2.16 beta 3: writing 0 %\r\nDo not unplug the controller.", u""}}),
    CaseName());

struct success_box_case {
    const char* name;
    uint16_t language;
    // Everything before the log's path, line breaks included; the path is appended in the test
    // because it is known only at run time.
    std::u16string_view text;
};

class SuccessBoxWithLog : public ::testing::TestWithParam<success_box_case> {};

TEST_P(SuccessBoxWithLog, NamesTheLogAfterTheSuccessSentence)
{
    const success_box_case& c = GetParam();
    CDialogRig rig({{}, true, c.language});
    // Without this the box holds the success sentence alone, as the whole-update tests expect.
    rig.successBoxNamesLog = true;
    rig.Start();
    ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("image.dat", BetaImage())));
    ASSERT_TRUE(rig.FinishUpdate());
    const recorded_window shown = rig.Shown();
    ASSERT_EQ(shown.messageBoxes.size(), 1u);
    EXPECT_EQ(shown.messageBoxes[0].kind, EMessageBoxKind::Plain);
    EXPECT_EQ(shown.messageBoxes[0].text, std::u16string(c.text) + rig.LogPath().u16string());
    EXPECT_TRUE(shown.successLabelVisible);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuccessBoxWithLog,
    ::testing::Values(success_box_case{"English", LANGUAGE_ENGLISH_US, u"Updated successful!\r\n\r\nThe update log is here:\r\n"},
                      success_box_case{"Chinese", LANGUAGE_CHINESE_PRC, u"更新成功!\r\n\r\n更新日志位于：\r\n"}),
    CaseName());

} // namespace

} // namespace tavisk
