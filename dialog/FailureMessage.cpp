#include "dialog/FailureMessage.h"

namespace tavisk {

namespace {

struct failure_sentence {
    const char16_t* english;
    const char16_t* chinese;
};

failure_sentence SentenceFor(EUpdateOutcome outcome)
{
    switch (outcome) {
    case EUpdateOutcome::TypeMismatch:
        return {u"The update failed: this firmware file is made for another controller.",
                u"更新失败：此固件文件不适用于这个手柄。"};
    case EUpdateOutcome::FlashInfoFailed:
        return {u"The update failed: the controller did not describe its flash memory.",
                u"更新失败：手柄没有报告其闪存信息。"};
    case EUpdateOutcome::NoContent:
        return {u"The update failed: the firmware file holds no firmware.", u"更新失败：固件文件中没有固件。"};
    case EUpdateOutcome::BadFlashLayout:
        return {u"The update failed: the controller's flash does not fit this firmware file; nothing was erased.",
                u"更新失败：手柄的闪存布局与此固件文件不符，未擦除任何内容。"};
    case EUpdateOutcome::ImageNotOpen:
        return {u"The update failed: the firmware file could not be opened.", u"更新失败：无法打开固件文件。"};
    case EUpdateOutcome::WriteFailed:
        return {u"The update failed: the controller did not accept the firmware data.",
                u"更新失败：手柄没有接收固件数据。"};
    case EUpdateOutcome::ImageReadFailed:
        return {u"The update failed: the firmware file could not be read to the end.",
                u"更新失败：无法完整读取固件文件。"};
    case EUpdateOutcome::VerifyReadFailed:
        return {u"The update failed: the controller did not report the checksum of the written firmware.",
                u"更新失败：手柄没有报告已写入固件的校验值。"};
    case EUpdateOutcome::VerifyMismatch:
        return {u"The update failed: the firmware in the controller differs from the file.",
                u"更新失败：手柄中的固件与文件不一致。"};
    case EUpdateOutcome::OutOfStep:
        return {u"The update failed: the controller's answers came out of step, so it could not be told what it "
                u"holds. Nothing was committed; update again.",
                u"更新失败：手柄的应答失序，无法判断其中的内容。新固件没有提交，请重新更新。"};
    case EUpdateOutcome::OutOfStepAfterCommit:
        return {u"The update may not be sound: the new firmware was committed, but the controller's answers came out "
                u"of step afterwards, so its check cannot be trusted. Update again.",
                u"更新可能不完整：新固件已提交，但之后手柄的应答失序，无法确认校验结果。请重新更新。"};
    case EUpdateOutcome::HeadCommitUnknown:
        return {u"The update may not have finished: it is unknown whether the controller saved the new firmware.",
                u"更新可能没有完成：无法确定手柄是否保存了新固件。"};
    case EUpdateOutcome::HeadNotSaved:
        return {u"The update failed: the controller did not confirm saving the new firmware.",
                u"更新失败：手柄没有确认保存新固件。"};
    case EUpdateOutcome::Interrupted:
        return {u"The update failed: it was interrupted.", u"更新失败：更新被中断。"};
    case EUpdateOutcome::EraseFailed:
        return {u"The update failed: the controller's flash could not be erased; nothing was committed.",
                u"更新失败：无法擦除手柄的闪存，新固件没有提交。"};
    case EUpdateOutcome::LastBlockNotErasable:
        return {u"The update failed: the controller's flash cannot hold this firmware file; nothing was erased.",
                u"更新失败：手柄的闪存无法容纳此固件文件，未擦除任何内容。"};
    case EUpdateOutcome::Success:
        break;
    }
    return {u"The update failed.", u"更新失败。"};
}

constexpr char16_t NEXT_STEP_EN[] =
    u"Unplug the controller, hold LB + RB and plug it in again, then click USB_Update to update again.";
constexpr char16_t NEXT_STEP_ZH[] = u"请拔下手柄，按住 LB + RB 重新插入 USB，然后再次点击升级按钮更新。";
constexpr char16_t LOG_PLACE_EN[] = u"The update log is here:";
constexpr char16_t LOG_PLACE_ZH[] = u"更新日志位于：";

std::u16string Compose(const ILanguageSource& language, std::u16string_view sentence, std::u16string_view logPath)
{
    const bool chinese = IsChinese(language);
    std::u16string text(sentence);
    text += u"\r\n\r\n";
    text += chinese ? NEXT_STEP_ZH : NEXT_STEP_EN;
    text += u"\r\n\r\n";
    text += chinese ? LOG_PLACE_ZH : LOG_PLACE_EN;
    text += u"\r\n";
    text += logPath;
    return text;
}

} // namespace

std::u16string FailureMessageText(const ILanguageSource& language, EUpdateOutcome outcome, std::u16string_view logPath)
{
    const failure_sentence sentence = SentenceFor(outcome);
    return Compose(language, IsChinese(language) ? sentence.chinese : sentence.english, logPath);
}

std::u16string NotStartedMessageText(const ILanguageSource& language, std::u16string_view logPath)
{
    return Compose(language,
                   IsChinese(language) ? u"更新没有开始：上一次更新失败，之后手柄尚未重新插入。"
                                       : u"The update did not start: the last update failed and the controller has "
                                         u"not been plugged in again since.",
                   logPath);
}

} // namespace tavisk
