// Numbers in option texts and addresses: what is taken, and what is refused.
#include "hid/NumberText.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Checks which texts ParseUnsigned and ParseDecimal take as a number and which they refuse with an
// empty result. The whole text must be digits, with no sign, space or trailing character, and the
// maximum itself is still allowed.
TEST(NumberText, NumbersAreDecimalOrHexUpToTheirMaximum)
{
    EXPECT_EQ(ParseUnsigned("8213", 0xFFFF), 8213u);
    EXPECT_EQ(ParseUnsigned("0x2015", 0xFFFF), 0x2015u);
    EXPECT_EQ(ParseUnsigned("0X2015", 0xFFFF), 0x2015u);
    EXPECT_EQ(ParseUnsigned("010", 0xFFFF), 10u) << "a leading zero is not octal";
    EXPECT_EQ(ParseUnsigned("0xFFFFFFFF", UINT32_MAX), UINT32_MAX);
    for (const char* bad :
         {"", "0x", "-1", "+1", " 1", "1 ", "0x10000", "65536", "0x1g", "1e3", "99999999999999999999"})
        EXPECT_FALSE(ParseUnsigned(bad, 0xFFFF).has_value()) << "'" << bad << "'";
    // The prefix counts once and digits must follow it directly. 0x100000000 is one above
    // UINT32_MAX and must not wrap to 0.
    for (const char* bad : {"0x-1", "0x+1", "0x 1", "0x0x1", "0x100000000"})
        EXPECT_FALSE(ParseUnsigned(bad, UINT32_MAX).has_value()) << "'" << bad << "'";
}

TEST(NumberText, DecimalNumbersTakeNoHex)
{
    EXPECT_EQ(ParseDecimal("0", 65535), 0u);
    EXPECT_EQ(ParseDecimal("08080", 65535), 8080u) << "a leading zero is not octal";
    EXPECT_EQ(ParseDecimal("65535", 65535), 65535u);
    // 0x10 is refused whole, not read as 0 up to the x.
    for (const char* bad : {"", "65536", "0x10", "-1", "+1", " 1", "1 ", "1a", "99999999999999999999"})
        EXPECT_FALSE(ParseDecimal(bad, 65535).has_value()) << "'" << bad << "'";
}

} // namespace

} // namespace tavisk
