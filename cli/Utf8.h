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

} // namespace tavisk
