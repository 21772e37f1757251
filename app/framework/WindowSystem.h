#pragma once
// What the framework needs from a window system. The Win32 window system drives real windows;
// the headless one keeps the same state in memory so that a dialog's logic runs in tests.
// Every operation may be called from any thread unless it says otherwise.
#include "app/framework/WindowTypes.h"

#include <optional>
#include <string>
#include <string_view>

class CDialog;

// The settings of one open-file dialog.
struct open_file_request {
    std::u16string defaultExtension;
    std::u16string fileName;
    uint32_t flags = 0;
    // The framework's filter form: "description|pattern|...||".
    std::u16string filter;
    std::optional<std::u16string> initialDirectory;
};

class IWindowSystem {
public:
    virtual ~IWindowSystem() = default;

    // Dialogs. RunModal creates the dialog's window from template `templateId`, delivers
    // MSG_INITDIALOG and every later message to dialog.WindowProc until EndDialog; UI thread only.
    virtual intptr_t RunModal(CDialog& dialog, int templateId, window_handle parent) = 0;
    virtual void EndDialog(window_handle dialog, intptr_t result) = 0;
    virtual void DestroyWindow(window_handle window) = 0;
    virtual window_handle GetDlgItem(window_handle dialog, int id) = 0;
    virtual int GetDlgCtrlID(window_handle window) = 0;

    // Windows.
    virtual void SetWindowTextW(window_handle window, std::u16string_view text) = 0;
    virtual std::u16string GetWindowTextW(window_handle window) = 0;
    virtual bool EnableWindow(window_handle window, bool enable) = 0;
    virtual bool IsWindowEnabled(window_handle window) = 0;
    virtual bool ShowWindow(window_handle window, int command) = 0;
    virtual bool IsWindowVisible(window_handle window) = 0;
    virtual bool IsIconic(window_handle window) = 0;
    virtual window_rect GetClientRect(window_handle window) = 0;
    // From another thread, waits until the window's own thread has handled the message.
    virtual intptr_t SendMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    virtual bool PostMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // The window system's own answer to a message the dialog did not handle itself.
    virtual intptr_t DefaultAnswer(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

    // Painting and colours.
    virtual paint_context BeginPaint(window_handle window) = 0;
    virtual void EndPaint(window_handle window, paint_context context) = 0;
    virtual int GetSystemMetrics(int index) = 0;
    virtual void DrawIcon(paint_context context, int x, int y, icon_handle icon) = 0;
    virtual void SetTextColor(paint_context context, uint32_t colour) = 0;
    virtual void SetBkColor(paint_context context, uint32_t colour) = 0;
    virtual brush_handle WhiteBrush() = 0;

    // Resources, common dialogs and tracing.
    virtual icon_handle LoadIconResource(int resourceId) = 0;
    // Runs the box's own modal loop on the calling thread; returns the button pressed.
    virtual int MessageBoxW(window_handle owner, std::u16string_view text, std::u16string_view caption,
                            uint32_t type) = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<std::u16string> GetOpenFileNameW(window_handle owner, const open_file_request& request) = 0;
    virtual void OutputDebugStringW(std::u16string_view text) = 0;
};
