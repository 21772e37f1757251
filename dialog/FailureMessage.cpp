/*
 * Puts together the bilingual texts about an update's end, its refusal to start and a busy
 * controller. Callers choose the sentence in the user's language; Compose adds the next step and,
 * through LogPlace, the log's path. A success needs no next step and uses LogPlace directly, while
 * BusyText has its own next step and names no log.
 */
#include "dialog/FailureMessage.h"

namespace tavisk {

namespace {

constexpr char16_t NEXT_STEP_EN[] =
    u"Unplug the controller, hold LB + RB and plug it in again, then click USB_Update to update again.";
constexpr char16_t NEXT_STEP_ZH[] = u"请拔下手柄，按住 LB + RB 重新插入 USB，然后再次点击升级按钮更新。";
constexpr char16_t BUSY_NEXT_STEP_EN[] =
    u"Let that program finish its update or close it; this window notices by itself when the controller is free.";
constexpr char16_t BUSY_NEXT_STEP_ZH[] = u"请等待该程序完成升级或将其关闭；手柄空闲后本窗口会自动发现。";
constexpr char16_t LOG_PLACE_EN[] = u"The update log is here:";
constexpr char16_t LOG_PLACE_ZH[] = u"更新日志位于：";

std::u16string LogPlace(bool chinese, std::u16string_view logPath)
{
    std::u16string text = chinese ? LOG_PLACE_ZH : LOG_PLACE_EN;
    text += u"\r\n";
    text += logPath;
    return text;
}

// `sentence` must already be in the language of `language` and end with its punctuation, since it
// is copied unchanged. A blank line separates the three parts.
std::u16string Compose(const ILanguageSource& language, std::u16string_view sentence, std::u16string_view logPath)
{
    const bool chinese = IsChinese(language);
    std::u16string text(sentence);
    text += u"\r\n\r\n";
    text += chinese ? NEXT_STEP_ZH : NEXT_STEP_EN;
    text += u"\r\n\r\n";
    text += LogPlace(chinese, logPath);
    return text;
}

} // namespace

std::u16string FailureMessageText(const ILanguageSource& language, const update_result& result, bool flashTouched,
                                  std::u16string_view logPath)
{
    const said cause = EndingCause(result, flashTouched);
    const bool chinese = IsChinese(language);
    // AsSentence gets the same language flag that picked the cause, so text and flag must change
    // together.
    return Compose(language, AsSentence(chinese ? cause.chinese : cause.english, chinese), logPath);
}

std::u16string SuccessMessageWithLogText(const ILanguageSource& language, std::u16string_view logPath)
{
    return SuccessMessageText(language) + u"\r\n\r\n" + LogPlace(IsChinese(language), logPath);
}

std::u16string BusyText(const ILanguageSource& language)
{
    const said cause = ControllerBusyCause();
    const bool chinese = IsChinese(language);
    // English needs a space between the two sentences; Chinese takes none.
    return AsSentence(chinese ? cause.chinese : cause.english, chinese) + (chinese ? u"" : u" ") +
           (chinese ? BUSY_NEXT_STEP_ZH : BUSY_NEXT_STEP_EN);
}

std::u16string NotStartedMessageText(const ILanguageSource& language, std::u16string_view logPath)
{
    // These sentences carry their own full stop, so they go to Compose without AsSentence.
    return Compose(language,
                   IsChinese(language) ? u"更新没有开始：上一次更新失败，之后手柄尚未重新插入。"
                                       : u"The update did not start: the last update failed and the controller has "
                                         u"not been plugged in again since.",
                   logPath);
}

} // namespace tavisk
