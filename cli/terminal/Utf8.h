#pragma once
// UTF-8 text in a terminal's columns. hid/TextEncoding.h makes UTF-8 from the UTF-16 texts.
#include <string>
#include <string_view>

namespace tavisk {

// The columns a terminal gives UTF-8 text: two for wide characters (Chinese, full-width
// punctuation), one for the rest.
size_t DisplayColumns(std::string_view text);

// The longest start of `text` that fits in `columns`, never cutting a character.
std::string FitColumns(std::string_view text, size_t columns);

// The end of `text` in `columns`, led by an ellipsis (one column) when something was cut.
std::string TailColumns(const std::string& text, size_t columns);

// `text` as a message may echo it: whole when it fits in `columns`, else its start and its end
// around an ellipsis (an address keeps its port, a path its last part).
std::string MiddleCut(const std::string& text, size_t columns);

// `head` indented by two spaces (an empty head: nothing, not even the indent), then `text` wrapped at spaces into lines of at most `width`
// columns that start at column `column`: on the head's line when the head leaves room, else on
// the lines below it. Newlines in `text` start new lines. Each line ends with "\n". A word wider
// than the room stands on a line of its own.
std::string HangingText(const std::string& head, const std::string& text, size_t column, size_t width);

} // namespace tavisk
