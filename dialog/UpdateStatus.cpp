/*
 * Turns the phase an update reports into a step, and the step into the text shown under the bar.
 * StatusOfPhase folds eight phases into six steps; UpdateStatusText then takes the step's value as
 * an index into STEP_WORDS, so a new step needs its row at the same place. Nothing is kept between
 * calls, and the language is asked for with each text.
 */
#include "dialog/UpdateStatus.h"

#include <algorithm>

namespace tavisk {

namespace {

struct step_words {
    const char16_t* english;
    const char16_t* chinese;
};

// By EStatusStep; writing is followed by its percentage.
constexpr step_words STEP_WORDS[] = {
    {u"identifying the controller", u"正在识别手柄"},
    {u"erasing", u"正在擦除"},
    {u"writing", u"正在写入"},
    {u"verifying", u"正在校验"},
    {u"committing", u"正在提交"},
    {u"ending the update", u"正在结束更新"},
};

constexpr char16_t DO_NOT_UNPLUG_EN[] = u"Do not unplug the controller.";
constexpr char16_t DO_NOT_UNPLUG_ZH[] = u"请勿拔下手柄。";

// Widens byte by byte, which is right for ASCII only; here it gets nothing but decimal digits.
std::u16string Ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

update_status StatusOfPhase(EUpdatePhase phase, uint32_t barPosition)
{
    switch (phase) {
    case EUpdatePhase::TypeCheck:
    case EUpdatePhase::FlashInfo:
        return {EStatusStep::Identifying};
    case EUpdatePhase::Erase:
        return {EStatusStep::Erasing};
    case EUpdatePhase::Write:
        // A bar position above 100 is held there: 42 stays 42, 130 becomes 100.
        return {EStatusStep::Writing, std::min<uint32_t>(barPosition, 100)};
    case EUpdatePhase::Verify:
    case EUpdatePhase::HeadVerify:
        return {EStatusStep::Verifying};
    case EUpdatePhase::HeadCommit:
        return {EStatusStep::Committing};
    case EUpdatePhase::Finish:
        return {EStatusStep::Ending};
    }
    // Reached only with a value outside the listed phases; the line then reads as identifying,
    // without the unplug warning.
    return {};
}

bool FlashBeingChanged(EStatusStep step)
{
    // Ending counts too, so the warning stays through the last phase.
    return step != EStatusStep::Identifying;
}

std::u16string UpdateStatusText(const ILanguageSource& language, std::u16string_view imageVersion,
                                const update_status& status)
{
    const bool chinese = IsChinese(language);
    const step_words& words = STEP_WORDS[static_cast<size_t>(status.step)];
    std::u16string text = chinese ? u"固件 " : u"Firmware ";
    text += imageVersion;
    text += chinese ? u"：" : u": ";
    text += chinese ? words.chinese : words.english;
    if (status.step == EStatusStep::Writing)
        text += u" " + Ascii(std::to_string(status.percent)) + u" %";
    if (FlashBeingChanged(status.step)) {
        text += u"\r\n";
        text += chinese ? DO_NOT_UNPLUG_ZH : DO_NOT_UNPLUG_EN;
    }
    return text;
}

} // namespace tavisk
