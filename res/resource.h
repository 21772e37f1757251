// Resource identifiers, shared by the resource script and the program.
#pragma once

#define IDD_UPDATE_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_PROGRESS 1003
#define IDC_USB_UPDATE 1009
#define IDC_INSTRUCTIONS 1016
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
