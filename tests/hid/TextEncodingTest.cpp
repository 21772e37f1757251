// UTF-8 from the UTF-16 of the texts and Windows, and from hidapi's UTF-32.
#include "hid/TextEncoding.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

TEST(TextEncoding, Utf16BecomesUtf8WithLoneSurrogatesReplaced)
{
    struct text_case {
        std::u16string text;
        std::string utf8;
    };
    const text_case cases[] = {
        {u"", ""},
        {u"ret1\r\n", "ret1\r\n"},
        {u"\u00e9", "\xC3\xA9"},
        {u"写入成功", "\xE5\x86\x99\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F"},
        {u"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
        {std::u16string(1, char16_t(0xD83C)), "\xEF\xBF\xBD"},
        {std::u16string(1, char16_t(0xDFAE)), "\xEF\xBF\xBD"},
        {std::u16string{char16_t(0xD83C), u'a'}, "\xEF\xBF\xBD" "a"},
        {std::u16string{char16_t(0xDFAE), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(ToUtf8(std::u16string_view(c.text)), c.utf8) << c.utf8;
}

TEST(TextEncoding, Utf32BecomesUtf8WithNonCharactersReplaced)
{
    EXPECT_EQ(ToUtf8(std::u32string_view(U"Tavisk \u00e9\u5199\U0001F3AE")), "Tavisk \xC3\xA9\xE5\x86\x99\xF0\x9F\x8E\xAE");
    EXPECT_EQ(ToUtf8(std::u32string_view(std::u32string{char32_t(0xD800), char32_t(0x110000), U'x'})),
              "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(TextEncoding, WideTextsAreReadAsThePlatformWritesThem)
{
    // UTF-16 pairs on Windows, one unit per character elsewhere: the same text either way.
    EXPECT_EQ(ToUtf8(std::wstring_view(L"serial \u5199\U0001F3AE")), "serial \xE5\x86\x99\xF0\x9F\x8E\xAE");
    EXPECT_EQ(ToUtf8(std::wstring_view(L"")), "");
}

} // namespace

} // namespace tavisk
