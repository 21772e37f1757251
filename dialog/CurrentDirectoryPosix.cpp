/*
 * Reads the current directory through std::filesystem and applies the caller's length limit
 * itself, counted in UTF-16 units with one for the terminator.
 */
#include "dialog/CurrentDirectory.h"

#include <filesystem>
#include <system_error>

namespace tavisk {

std::optional<std::u16string> ReadCurrentDirectory(size_t bufferLength)
{
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error || current.empty())
        return std::nullopt;
    std::u16string text = current.u16string();
    if (text.size() + 1 > bufferLength)
        return std::nullopt;
    return text;
}

} // namespace tavisk
