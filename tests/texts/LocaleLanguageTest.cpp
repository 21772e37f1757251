// Off Windows the language comes from the locale.
#include "update/Texts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavisk {

namespace {

// Each row sets LC_ALL, which outranks the other two variables, so the machine's own LC_MESSAGES
// and LANG cannot sway the result. A zh_CN name counts with or without a codeset or modifier,
// while zh_CNX shares no more than the prefix and gets 0x0409.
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

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty decides, as for every
// other program of the system.
TEST(Texts, LcAllComesBeforeLcMessagesWhichComesBeforeLang)
{
    const struct {
        const char* lcAll; // nullptr: unset
        const char* lcMessages;
        const char* lang;
        uint16_t language;
    } cases[] = {
        {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", 0x0804},
        {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", 0x0409},
        {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", 0x0804},
        {nullptr, "en_US.UTF-8", "zh_CN.UTF-8", 0x0409},
        {"", "zh_CN.UTF-8", "en_US.UTF-8", 0x0804},
        {nullptr, nullptr, "zh_CN.UTF-8", 0x0804},
        {nullptr, "", "zh_CN.UTF-8", 0x0804},
        {"", "", "en_US.UTF-8", 0x0409},
        {nullptr, nullptr, nullptr, 0x0409},
    };
    // Null removes the variable and "" sets it to empty. The two states differ for the
    // environment, yet both must hand the decision on to the next variable.
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr)
            ::unsetenv(name);
        else
            ::setenv(name, value, 1);
    };
    // All three variables are written on each pass, so nothing is left over from the row before.
    for (const auto& c : cases) {
        set("LC_ALL", c.lcAll);
        set("LC_MESSAGES", c.lcMessages);
        set("LANG", c.lang);
        EXPECT_EQ(CLocaleLanguage().UserUiLanguage(), c.language)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
    // The environment belongs to the whole process; values left here would reach tests that run
    // later.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        ::unsetenv(name);
}

} // namespace

} // namespace tavisk
