#pragma once
// The localized texts (17 Chinese, 17 English, by index) and the fixed texts, in one place.
// The language is asked for at every fetch.
#include <cstdint>
#include <string>

namespace tavisk {

constexpr uint16_t LANGUAGE_CHINESE_PRC = 0x0804;

constexpr int ZH_TEXT_BASE = 129;
constexpr int EN_TEXT_BASE = 238;
constexpr int TEXT_COUNT = 17;
constexpr int TEXT_FILE_TYPE = 3;
constexpr int TEXT_TITLE = 6;

// The user's user-interface language as a Windows language identifier.
class ILanguageSource {
public:
    virtual ~ILanguageSource() = default;
    virtual uint16_t UserUiLanguage() const = 0;
};

// A language fixed by the caller; for tests.
class CFixedLanguage : public ILanguageSource {
public:
    explicit CFixedLanguage(uint16_t language) : m_Language(language) {}
    uint16_t UserUiLanguage() const override { return m_Language; }
    void Set(uint16_t language) { m_Language = language; }

private:
    uint16_t m_Language;
};

// The locale of the environment (LC_ALL, LC_MESSAGES, LANG): zh_CN selects Chinese (PRC),
// anything else English.
class CLocaleLanguage : public ILanguageSource {
public:
    uint16_t UserUiLanguage() const override;
};

bool IsChinese(const ILanguageSource& language);

// The text of `index` (0 to 16) in the user's language; empty for a missing one.
std::u16string LoadText(const ILanguageSource& language, int index);
// The string table entry `id` (129 to 145 and 238 to 254); empty when absent.
std::u16string LoadStringById(int id);

// Fixed texts, the same whatever the code page.
inline constexpr char16_t TEXT_INSTRUCTIONS_EN[] =
    u"1. While the controller is off, press and hold LB + RB and\r\n   connect the controller to the PC via a USB "
    u"cable. The\r\n   power light will blink.\r\n\r\n2. Click USB Update button and select firmware file(.dat).";
inline constexpr char16_t TEXT_INSTRUCTIONS_ZH[] =
    u"1. 手柄关机状态下按住 LB + RB 插入 USB，电源灯闪烁。\r\n\r\n2. 点击升级按钮升级。";
inline constexpr char16_t TEXT_SUCCESS_LABEL_ZH[] = u"更新成功！";
inline constexpr char16_t TEXT_SUCCESS_LABEL_EN[] = u"Updated successful!";
inline constexpr char16_t TEXT_SUCCESS_MESSAGE_ZH[] = u"更新成功!";
inline constexpr char16_t TEXT_SUCCESS_MESSAGE_EN[] = u"Updated successful!";
inline constexpr char16_t TEXT_FILE_MISMATCH[] = u"文件不匹配";
inline constexpr char16_t TEXT_UPDATE_BUTTON[] = u"USB_Update";
inline constexpr char16_t TEXT_FILE_FILTER_SUFFIX[] = u"(*.dat)|*.dat||";

// The success message box's text for the user's language.
std::u16string SuccessMessageText(const ILanguageSource& language);

} // namespace tavisk
