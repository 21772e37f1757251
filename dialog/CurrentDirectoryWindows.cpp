#include "dialog/CurrentDirectory.h"

#include <windows.h>

#include <vector>

namespace tavisk {

std::optional<std::u16string> ReadCurrentDirectory(size_t bufferLength)
{
    if (bufferLength == 0 || bufferLength > MAXDWORD)
        return std::nullopt;
    std::vector<wchar_t> buffer(bufferLength);
    // The result is the length without the zero when it fit, the size needed when it did not.
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(bufferLength), buffer.data());
    if (length == 0 || length >= bufferLength)
        return std::nullopt;
    return std::u16string(buffer.begin(), buffer.begin() + length);
}

} // namespace tavisk
