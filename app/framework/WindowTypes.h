#pragma once
// The window system's handles, messages and flags as plain numbers, so that the dialog's logic
// compiles without <windows.h>. The values are those of the Win32 headers; the Win32 window
// system checks each one against them at compile time.
#include <cstdint>

using window_handle = uintptr_t; // HWND on Windows, a token in the headless window system
using icon_handle = uintptr_t;   // HICON
using paint_context = uintptr_t; // HDC
using brush_handle = uintptr_t;  // HBRUSH

struct window_rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Messages.
constexpr uint32_t MSG_CLOSE = 0x0010;
constexpr uint32_t MSG_PAINT = 0x000F;
constexpr uint32_t MSG_ICONERASEBKGND = 0x0027;
constexpr uint32_t MSG_QUERYDRAGICON = 0x0037;
constexpr uint32_t MSG_SETICON = 0x0080;
constexpr uint32_t MSG_INITDIALOG = 0x0110;
constexpr uint32_t MSG_COMMAND = 0x0111;
constexpr uint32_t MSG_CTLCOLORMSGBOX = 0x0132;
constexpr uint32_t MSG_CTLCOLORSTATIC = 0x0138;
constexpr uint32_t MSG_DEVICECHANGE = 0x0219;
constexpr uint32_t MSG_APP = 0x8000;

// Progress bar messages.
constexpr uint32_t PROGRESS_SETRANGE = 0x0401; // PBM_SETRANGE
constexpr uint32_t PROGRESS_SETPOS = 0x0402;   // PBM_SETPOS
constexpr uint32_t PROGRESS_GETPOS = 0x0408;   // PBM_GETPOS

// Colour requests: the message is MSG_CTLCOLORMSGBOX + the kind.
constexpr uint32_t CTLCOLOR_KIND_STATIC = 6;

// Button notification and the dialog's default command ids.
constexpr uint16_t NOTIFY_BUTTON_CLICKED = 0; // BN_CLICKED
constexpr int DIALOG_ID_OK = 1;               // IDOK
constexpr int DIALOG_ID_CANCEL = 2;           // IDCANCEL

// WM_SETICON kinds, ShowWindow commands, message box type and answer.
constexpr uintptr_t ICON_KIND_SMALL = 0;
constexpr uintptr_t ICON_KIND_BIG = 1;
constexpr int SHOW_HIDE = 0;            // SW_HIDE
constexpr int SHOW_SHOW = 5;            // SW_SHOW
constexpr uint32_t MESSAGE_BOX_OK = 0;  // MB_OK
constexpr uint32_t MESSAGE_BOX_ICONERROR = 0x10;
constexpr int MESSAGE_BOX_ANSWER_OK = 1; // IDOK

// GetSystemMetrics indexes.
constexpr int METRIC_CXICON = 11;
constexpr int METRIC_CYICON = 12;

// Device-change event types (the low 16 bits of wParam).
constexpr uint32_t DEVICE_NODES_CHANGED = 0x0007;      // DBT_DEVNODES_CHANGED
constexpr uint32_t DEVICE_ARRIVAL = 0x8000;            // DBT_DEVICEARRIVAL
constexpr uint32_t DEVICE_REMOVE_COMPLETE = 0x8004;    // DBT_DEVICEREMOVECOMPLETE

// Open-file dialog flags.
constexpr uint32_t OPEN_FILE_OVERWRITEPROMPT = 0x00000002; // OFN_OVERWRITEPROMPT
constexpr uint32_t OPEN_FILE_HIDEREADONLY = 0x00000004;    // OFN_HIDEREADONLY
constexpr uint32_t OPEN_FILE_EXPLORER = 0x00080000;        // OFN_EXPLORER

// Window styles used by dialog templates.
constexpr uint32_t STYLE_POPUP = 0x80000000;
constexpr uint32_t STYLE_CHILD = 0x40000000;
constexpr uint32_t STYLE_VISIBLE = 0x10000000;
constexpr uint32_t STYLE_CAPTION = 0x00C00000;
constexpr uint32_t STYLE_BORDER = 0x00800000;
constexpr uint32_t STYLE_SYSMENU = 0x00080000;
constexpr uint32_t STYLE_GROUP = 0x00020000;
constexpr uint32_t STYLE_TABSTOP = 0x00010000;
constexpr uint32_t DIALOG_STYLE_SETFONT = 0x40;     // DS_SETFONT
constexpr uint32_t DIALOG_STYLE_MODALFRAME = 0x80;  // DS_MODALFRAME
constexpr uint32_t EX_STYLE_APPWINDOW = 0x00040000; // WS_EX_APPWINDOW
constexpr uint32_t BUTTON_STYLE_PUSHBUTTON = 0;     // BS_PUSHBUTTON
constexpr uint32_t STATIC_STYLE_LEFT = 0;           // SS_LEFT
constexpr uint32_t STATIC_STYLE_CENTER = 1;         // SS_CENTER
constexpr uint8_t CHARSET_DEFAULT = 1;              // DEFAULT_CHARSET

constexpr uint16_t LowWord(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFFu); }
constexpr uint16_t HighWord(uintptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFFu); }
constexpr uintptr_t MakeWParam(uint16_t low, uint16_t high) { return uintptr_t{low} | (uintptr_t{high} << 16); }
constexpr intptr_t MakeLParam(uint16_t low, uint16_t high)
{
    return static_cast<intptr_t>(static_cast<int32_t>(uint32_t{low} | (uint32_t{high} << 16)));
}
