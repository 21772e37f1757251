// Text in a terminal's columns: help wrapped under its column, names cut to what a line holds.
#include "cli/terminal/Utf8.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tavisk {

namespace {

// Pins the column arithmetic of help and name output by comparing exact strings, with widths
// counted in terminal columns rather than bytes. Wrapped text is split into lines here first;
// getline drops the newlines, so a final newline makes no difference to a comparison.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HangingText, WrapsAtSpacesUnderItsColumnWithinTheWidth)
{
    // The width is inclusive: in the last row, 4 columns of indent, two 4-column words and a space
    // fill all 13. In the second, "four" would take the line from 23 to 28 columns, past 24, so it
    // wraps.
    const struct {
        const char* name;
        std::string head;
        std::string text;
        size_t column;
        size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {"fits", "--wait", "Wait for it", 12, 40, {"  --wait    Wait for it"}},
        {"wraps under the column", "--wait", "one two three four five six", 10, 24,
         {"  --wait  one two three", "          four five six"}},
        {"a long head stands alone", "--device TEXT ... Excludes: --path", "Use it", 10, 40,
         {"  --device TEXT ... Excludes: --path", "          Use it"}},
        {"newlines start lines", "0", "first\nsecond", 7, 80, {"  0    first", "       second"}},
        {"no head, no indent", "", "one two three", 0, 8, {"one two", "three"}},
        {"a word wider than the room", "x", "abcdefghijklmnop q", 4, 10, {"  x abcdefghijklmnop", "    q"}},
        {"wide characters count twice", "x", "中文 中文 中文", 4, 13, {"  x 中文 中文", "    中文"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lines(HangingText(c.head, c.text, c.column, c.width)), c.lines) << c.name;
}

TEST(CutText, KeepsWhatTellsNamesApart)
{
    // Three bytes in UTF-8 but one column, and it counts towards the limit: 1 + 9 columns make the
    // 10 asked for below.
    const std::string ellipsis = "\xe2\x80\xa6";
    EXPECT_EQ(TailColumns("/home/player/logs/a.txt", 10), ellipsis + "ogs/a.txt");
    EXPECT_EQ(TailColumns("short", 10), "short");
    // The result takes 5 of 6 columns, since another two-column character would make 7.
    EXPECT_EQ(TailColumns("中文中文", 6), ellipsis + "中文"); // never half a character
    // Both ends survive, 10 + 1 + 10 columns, so the port stays readable.
    EXPECT_EQ(MiddleCut("tcp:" + std::string(1000, 'a') + ":5555", 21),
              "tcp:aaaaaa" + ellipsis + "aaaaa:5555");
    EXPECT_EQ(MiddleCut("tcp:127.0.0.1:5555", 21), "tcp:127.0.0.1:5555");
    // Long names are cut in one pass, not one per character.
    const std::string huge(1'000'000, 'a');
    EXPECT_EQ(DisplayColumns(MiddleCut(huge, 100)), 100u);
    EXPECT_EQ(DisplayColumns(TailColumns(huge, 100)), 100u);
}

} // namespace

} // namespace tavisk
