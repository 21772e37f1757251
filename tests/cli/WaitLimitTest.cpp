/*
 * Runs a table of texts through ParseWaitLimit, checking the milliseconds returned or, for a
 * refused text, the sentence left in `why`.
 */
#include "cli/commands/WaitLimit.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

TEST(WaitLimit, SecondsAreReadOrRefusedInAPlainSentence)
{
    const struct {
        std::string text;
        // Empty when the text must be refused. 0.0001 s is 0.1 ms yet must give 1, not 0; 86400
        // passes and 86401 does not.
        std::optional<uint64_t> ms;
    } cases[] = {
        {"30", 30000},      {"2.5", 2500},       {"86400", 86400000}, {"0.0001", 1},
        {"abc", std::nullopt}, {"-1", std::nullopt}, {"0", std::nullopt},  {"", std::nullopt},
        {"10s", std::nullopt}, {"86401", std::nullopt}, {"1e300", std::nullopt}, {"nan", std::nullopt},
        {"inf", std::nullopt}, {std::string(300, '9'), std::nullopt},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(ParseWaitLimit(c.text, why), c.ms) << c.text;
        if (!c.ms) {
            EXPECT_NE(why.find("number of seconds"), std::string::npos) << c.text << ": " << why;
            // For "1e300" the bound is 5 + 120 characters, so a message spelling out its 301
            // digits fails.
            EXPECT_LT(why.size(), c.text.size() + 120) << "no long numbers: " << why;
        }
    }
}

} // namespace

} // namespace tavisk
