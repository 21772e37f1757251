/*
 * Passes the 16-bit language identifier from Windows through unchanged.
 */
#include "app/windows/UserLanguageWindows.h"

#include <windows.h>

namespace tavisk {

uint16_t CUserUiLanguage::UserUiLanguage() const
{
    return GetUserDefaultUILanguage();
}

} // namespace tavisk
