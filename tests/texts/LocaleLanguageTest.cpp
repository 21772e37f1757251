// Off Windows the language comes from the locale.
#include "update/Texts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavisk {

namespace {

TEST(Texts, TheLocaleDecidesOffWindows)
{
    const struct {
        const char* locale;
        uint16_t language;
    } cases[] = {
        {"zh_CN.UTF-8", 0x0804}, {"zh_CN", 0x0804}, {"zh_CN@stroke", 0x0804},
        {"zh_TW.UTF-8", 0x0409}, {"zh_CNX", 0x0409}, {"en_US.UTF-8", 0x0409}, {"C", 0x0409},
    };
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(CLocaleLanguage().UserUiLanguage(), c.language) << c.locale;
    }
    ::unsetenv("LC_ALL");
}

} // namespace

} // namespace tavisk
