#pragma once
#include <string>
#include <string_view>

// UTF-16 texts (the texts table, the log) as the UTF-8 a terminal shows.
std::string ToUtf8(std::u16string_view text);

// The columns a terminal gives UTF-8 text: two for wide characters (Chinese, full-width
// punctuation), one for the rest.
size_t DisplayColumns(std::string_view text);

// The longest start of `text` that fits in `columns`, never cutting a character.
std::string FitColumns(std::string_view text, size_t columns);
