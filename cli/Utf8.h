#pragma once
#include <string>
#include <string_view>

// UTF-16 texts (the texts table, the log) as the UTF-8 a terminal shows.
std::string ToUtf8(std::u16string_view text);
