#pragma once
// Where the update log goes: "1.txt" in the directory that holds the executable.
#include <string>
#include <string_view>

namespace tavisk {

// The log's path for the executable at `modulePath`: everything before the path's last
// backslash, then "\1.txt". With no backslash that is "\1.txt", the root of the current drive.
std::u16string LogPathBeside(std::u16string_view modulePath);

} // namespace tavisk
