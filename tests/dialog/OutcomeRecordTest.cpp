// How an update through the dialog ended, told as the command line tells it: the log's last line
// names the outcome and its exit code, and the failure box opens with the words the command line
// prints for that outcome.
#include "DialogRig.h"
#include "hid/TextEncoding.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Three 4096-byte blocks: 268 chunks, block 2 compared before the head is saved.
constexpr uint32_t CONTENT_LENGTH = 3 * 4096;

struct outcome_case {
    const char* name;
    uint16_t pid;
    std::vector<fault_rule> faults;
    // The log's lines before the end line, from the last the procedure writes.
    std::u16string_view lastLines;
    std::u16string_view endLine;
    // The failure box's first sentence in English and Chinese; none for a success.
    std::u16string_view english;
    std::u16string_view chinese;
};

class OutcomeRecord : public ::testing::TestWithParam<outcome_case> {};

std::u16string FirstParagraph(const std::u16string& text)
{
    return text.substr(0, text.find(u"\r\n"));
}

TEST_P(OutcomeRecord, LogEndsWithTheOutcomeLineAndTheBoxSaysTheSharedWords)
{
    const outcome_case& c = GetParam();
    for (const uint16_t language : {LANGUAGE_ENGLISH_US, LANGUAGE_CHINESE_PRC}) {
        SCOPED_TRACE(language);
        CDialogRig rig({{}, true, language});
        rig.Start();
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        ASSERT_TRUE(rig.ClickAndChoose(rig.WriteImage("image.dat", MakeImageBytes(CONTENT_LENGTH, c.pid))));
        ASSERT_TRUE(rig.FinishUpdate());
        const std::vector<recorded_message_box> boxes = rig.Shown().messageBoxes;
        ASSERT_EQ(boxes.size(), 1u);
        if (!c.english.empty()) {
            EXPECT_EQ(FirstParagraph(boxes[0].text), language == LANGUAGE_CHINESE_PRC ? c.chinese : c.english);
        }
        // The record the platform is told of says the same as the log's last line.
        {
            const std::lock_guard<std::mutex> lock(rig.attemptsMutex);
            ASSERT_EQ(rig.attempts.size(), 1u);
            const dialog_attempt& told = rig.attempts[0];
            EXPECT_TRUE(LogEndLine(EUpdateMode::Update, told.code, told.controllerPath) == c.endLine);
            EXPECT_EQ(told.failure.has_value(), told.code != EExitCode::Success);
            EXPECT_EQ(told.controllerType, std::optional<uint16_t>(SUPPORTED_GAMEPAD_TYPE));
            EXPECT_EQ(told.logPath, rig.LogPath());
            EXPECT_TRUE(told.imagePath.ends_with(u"image.dat"));
        }
        const std::u16string log = rig.ClosedLogText();
        EXPECT_TRUE(log.ends_with(std::u16string(c.lastLines) + std::u16string(c.endLine)))
            << ToUtf8(log.substr(log.size() - std::min<size_t>(log.size(), 200)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutcomeRecord,
    ::testing::Values(
        outcome_case{"Success", SUPPORTED_GAMEPAD_TYPE, {}, u"写入成功\r\n",
                     u"升级结束:success---exitCode:0---device:sim:virtual-controller\r\n", u"", u""},
        outcome_case{"TypeRefused", 0x200F, {}, u"---pid:200f\r\n",
                     u"升级结束:image-refused---exitCode:3---device:sim:virtual-controller\r\n",
                     u"This firmware file is made for another controller.", u"此固件文件不适用于这个手柄。"},
        outcome_case{"WriteRefused", SUPPORTED_GAMEPAD_TYPE,
                     {fault_rule{CMD_WRITE_DATA, 0, EFaultKind::Status}}, u"写入失败\r\n",
                     u"升级结束:write-failed---exitCode:8---device:sim:virtual-controller\r\n",
                     u"The controller did not acknowledge the firmware data.", u"手柄没有确认收到固件数据。"},
        // The link closes at the 100th write: the write fails, but the cause is the link.
        outcome_case{"LinkDroppedWhileWriting", SUPPORTED_GAMEPAD_TYPE,
                     {fault_rule{CMD_WRITE_DATA, 100, EFaultKind::CloseConnection}}, u"写入失败\r\n",
                     u"升级结束:connection-lost---exitCode:11---device:sim:virtual-controller\r\n",
                     u"The connection to the controller was lost during the update.", u"升级过程中与手柄的连接断开了。"},
        outcome_case{"Block2Differs", SUPPORTED_GAMEPAD_TYPE, {fault_rule{CMD_BLOCK_CRC, 1, EFaultKind::WrongCrc}},
                     u"", u"升级结束:verify-failed---exitCode:9---device:sim:virtual-controller\r\n",
                     u"The firmware in the controller differs from the file.", u"手柄中的固件与文件不一致。"},
        outcome_case{"HeadNotSaved", SUPPORTED_GAMEPAD_TYPE, {fault_rule{CMD_SAVE_HEAD, 1, EFaultKind::Status}},
                     u"保存头部失败\r\n", u"升级结束:head-not-saved---exitCode:10---device:sim:virtual-controller\r\n",
                     u"The controller did not confirm committing the new firmware.", u"手柄没有确认提交新固件。"}),
    CaseName());

} // namespace

} // namespace tavisk
