/*
 * Asks Windows for the user's interface language afresh at each call.
 */
#include "app/UserLanguageWindows.h"

#include <windows.h>

uint16_t CUserUiLanguage::UserUiLanguage() const
{
    return GetUserDefaultUILanguage();
}
