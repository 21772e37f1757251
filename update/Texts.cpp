/*
 * Picks the user's language from the environment and fetches localized texts from one table that
 * serves both languages. An index becomes a string id by adding the base of the chosen language,
 * and the id leads back to a row and a column. Nothing is cached, so each fetch asks its language
 * source again. A text that does not exist comes back as an empty string.
 */
#include "update/Texts.h"

#include "res/version.h"

#include <cstdlib>
#include <string_view>

namespace tavisk {

namespace {

// Index i: Chinese text is string id 129 + i, English text 238 + i. Rows that nothing shows
// are kept so that the table is complete. English index 13 is absent: it reads as empty.
struct text_row {
    const char16_t* chinese;
    const char16_t* english;
};

// A row's position is its index and thereby both of its ids: inserting or removing a row in the
// middle would shift every text after it.
constexpr text_row TEXT_TABLE[TEXT_COUNT] = {
    {u"搜索", u"Search"},
    {u"更新", u"Update"},
    {u"正在更新固件,是否立即停止？", u"The new firmware is updating,and it is turned off"},
    {u"文件类型中显示的内容", u"File type"},
    {u"升级成功。", u"Updated successful!"},
    {u"升级新固件", u"New firmware"},
    {u"" TAVISK_TITLE, u"" TAVISK_TITLE},
    {u"固件更新失败", u"Firmware update failure"},
    {u"正在搜索蓝牙设备", u"Searching for Bluetooth devices"},
    {u"警告", u"warning"},
    {u"打开蓝牙设备错误", u"Open bluetooth error"},
    {u"固件更新失败,请将手柄工作在 BOOT 模式", u"Firmware update failure, please handle work in BOOT mode"},
    {u"升级", u"Update"},
    {u"请升级到最新版本", nullptr},
    {u"1. 手柄关机状态下按住 LB + RB 插入 USB，电源灯闪烁。\r\n\r\n2. 点击升级按钮升级。",
     u"1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a USB "
     u"cable. The\r\n   power light will blink.\r\n\r\n2. Click \"USB Update\" button and select firmware file(.dat)."},
    {u"当前版本为:", u"current version is:"},
    {u"1.", u"* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again"},
};

// The first variable that is set and not empty decides, so an empty LC_ALL does not hide LANG. The
// view points into the environment and is meant to be used at once.
std::string_view LocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

} // namespace

uint16_t CLocaleLanguage::UserUiLanguage() const
{
    // zh_CN, zh_CN.UTF-8, zh_CN@variant: Chinese (PRC). zh_TW, zh_HK and the rest stay English,
    // as only the PRC language selects Chinese.
    const std::string_view locale = LocaleName();
    // Reading locale[5] is in bounds: the prefix matched and the length is not 5, so there is a
    // sixth character. A longer name such as "zh_CNX" does not match.
    const bool prc = locale.substr(0, 5) == "zh_CN" && (locale.size() == 5 || locale[5] == '.' || locale[5] == '@');
    return prc ? LANGUAGE_CHINESE_PRC : 0x0409;
}

bool IsChinese(const ILanguageSource& language)
{
    return language.UserUiLanguage() == LANGUAGE_CHINESE_PRC;
}

std::u16string LoadStringById(int id)
{
    // Stays null for an id outside both ranges and for a missing entry: 251 is English index 13,
    // which has no text. A string must not be built from null, hence the test at the end.
    const char16_t* text = nullptr;
    if (id >= ZH_TEXT_BASE && id < ZH_TEXT_BASE + TEXT_COUNT)
        text = TEXT_TABLE[id - ZH_TEXT_BASE].chinese;
    else if (id >= EN_TEXT_BASE && id < EN_TEXT_BASE + TEXT_COUNT)
        text = TEXT_TABLE[id - EN_TEXT_BASE].english;
    return text != nullptr ? std::u16string(text) : std::u16string();
}

std::u16string LoadText(const ILanguageSource& language, int index)
{
    // Checked before the base is added, because the id ranges are close together: Chinese with
    // index 109 would give 238, the first English text.
    if (index < 0 || index >= TEXT_COUNT)
        return {};
    return LoadStringById((IsChinese(language) ? ZH_TEXT_BASE : EN_TEXT_BASE) + index);
}

std::u16string SuccessMessageText(const ILanguageSource& language)
{
    // Not taken from the table, whose Chinese success text is worded differently.
    return IsChinese(language) ? TEXT_SUCCESS_MESSAGE_ZH : TEXT_SUCCESS_MESSAGE_EN;
}

} // namespace tavisk
