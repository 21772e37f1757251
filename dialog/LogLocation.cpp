/*
 * Works on the path's text alone, without touching the disk: "C:\Tools\app.exe" gives
 * "C:\Tools\1.txt".
 */
#include "dialog/LogLocation.h"

namespace tavisk {

std::u16string LogPathBeside(std::u16string_view modulePath)
{
    const size_t lastBackslash = modulePath.rfind(u'\\');
    const std::u16string_view directory =
        lastBackslash == std::u16string_view::npos ? std::u16string_view() : modulePath.substr(0, lastBackslash);
    return std::u16string(directory) + u"\\1.txt";
}

} // namespace tavisk
