/*
 * Holds the update dialog as constant data: a table of controls and a template that refers to it,
 * handed out by reference. The data is static, so the reference stays valid for the whole run.
 */
#include "app/UpdateDlgTemplate.h"

#include "app/Texts.h"
#include "app/framework/WindowTypes.h"
#include "res/resource.h"

namespace {

// The full-width controls keep a margin of 7 on both sides of the dialog: 7 + 259 = 266, and 273 -
// 266 = 7.
constexpr dialog_item_template UPDATE_DIALOG_ITEMS[] = {
    {u"msctls_progress32", IDC_PROGRESS, u"", 7, 7, 259, 14, STYLE_CHILD | STYLE_VISIBLE | STYLE_BORDER, 0},
    {u"Button", IDC_USB_UPDATE, TEXT_UPDATE_BUTTON, 7, 128, 259, 23,
     STYLE_CHILD | STYLE_VISIBLE | STYLE_TABSTOP | BUTTON_STYLE_PUSHBUTTON, 0},
    // The success label starts hidden; initialisation hides it again in any case.
    {u"Static", IDC_STATIC, TEXT_SUCCESS_LABEL_EN, 99, 113, 85, 12, STYLE_CHILD | STYLE_GROUP | STATIC_STYLE_CENTER, 0},
    {u"Static", IDC_INSTRUCTIONS, TEXT_INSTRUCTIONS_ZH, 7, 23, 259, 82,
     STYLE_CHILD | STYLE_VISIBLE | STYLE_GROUP | STATIC_STYLE_LEFT, 0},
};

constexpr dialog_template UPDATE_DIALOG = {
    IDD_UPDATE_DIALOG,
    STYLE_POPUP | STYLE_VISIBLE | STYLE_CAPTION | STYLE_SYSMENU | DIALOG_STYLE_MODALFRAME | DIALOG_STYLE_SETFONT,
    EX_STYLE_APPWINDOW,
    0,
    0,
    273,
    159,
    u"Tavisk Update v2.16",
    9,
    u"宋体",
    CHARSET_DEFAULT,
    UPDATE_DIALOG_ITEMS,
};

} // namespace

const dialog_template& UpdateDialogTemplate()
{
    return UPDATE_DIALOG;
}
