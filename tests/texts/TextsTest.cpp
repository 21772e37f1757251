/*
 * Pins the exact texts the update shows. LoadText takes a language object and an index, while
 * LoadStringById takes a bare id. CFixedLanguage supplies the language code, so the results do not
 * depend on the machine's own language. An entry without a text comes back as an empty string, not
 * as an error or as the other language's text.
 */
#include "update/Texts.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

TEST(Texts, OnlyChinesePrcSelectsChinese)
{
    const struct {
        uint16_t language;
        std::u16string fileType;
    } cases[] = {
        {0x0804, u"文件类型中显示的内容"},
        {0x0409, u"File type"},
        {0x0404, u"File type"}, // Chinese (Taiwan)
        {0x1004, u"File type"}, // Chinese (Singapore)
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadText(CFixedLanguage(c.language), TEXT_FILE_TYPE), c.fileType) << std::hex << c.language;
}

TEST(Texts, TitleIsTheSameInBothLanguages)
{
    EXPECT_EQ(LoadText(CFixedLanguage(0x0804), TEXT_TITLE), u"Tavisk Update v2.16");
    EXPECT_EQ(LoadText(CFixedLanguage(0x0409), TEXT_TITLE), u"Tavisk Update v2.16");
}

TEST(Texts, EnglishThirteenIsEmptyNotChinese)
{
    EXPECT_EQ(LoadText(CFixedLanguage(0x0409), 13), u"");
    EXPECT_EQ(LoadStringById(251), u"");
    EXPECT_EQ(LoadText(CFixedLanguage(0x0804), 13), u"请升级到最新版本");
}

// An index of 17 or -1 must give an empty string, so a caller need not check the range first.
TEST(Texts, StringIdsAndOutOfRangeIndices)
{
    EXPECT_EQ(LoadStringById(129), u"搜索");
    EXPECT_EQ(LoadStringById(254),
              u"* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again");
    EXPECT_EQ(LoadStringById(146), u"");
    EXPECT_EQ(LoadText(CFixedLanguage(0x0409), 17), u"");
    EXPECT_EQ(LoadText(CFixedLanguage(0x0409), -1), u"");
}

TEST(Texts, TheLanguageIsAskedAtEveryFetch)
{
    CFixedLanguage language(0x0409);
    EXPECT_EQ(LoadText(language, TEXT_FILE_TYPE), u"File type");
    // The same object now answers differently; a language or text remembered from the fetch above
    // would still give the English one.
    language.Set(0x0804);
    EXPECT_EQ(LoadText(language, TEXT_FILE_TYPE), u"文件类型中显示的内容");
    EXPECT_EQ(SuccessMessageText(language), u"更新成功!");
    language.Set(0x0409);
    EXPECT_EQ(SuccessMessageText(language), u"Updated successful!");
}

} // namespace

} // namespace tavisk
