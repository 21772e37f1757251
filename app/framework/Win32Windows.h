/*
 * Declares the IWindowSystem that runs dialogs on the real Windows desktop, holding nothing itself
 * but the module handle. RunModal opens a dialog from that module's resources and blocks until
 * EndDialog is called for it; the remaining calls act on whatever window or paint context they are
 * given.
 */
#pragma once
// The window system of Windows: dialogs from the program's resources, controls, common
// dialogs and painting through the Win32 API.
#include "app/framework/WindowSystem.h"

class CWin32Windows : public IWindowSystem {
public:
    // `instance`: the module whose resources hold the dialog templates and icons (HINSTANCE).
    explicit CWin32Windows(uintptr_t instance);

    // `dialog` is used by address for as long as its window lives, so it must stay valid until
    // this returns.
    intptr_t RunModal(CDialog& dialog, int templateId, window_handle parent) override;
    void EndDialog(window_handle dialog, intptr_t result) override;
    void DestroyWindow(window_handle window) override;
    window_handle GetDlgItem(window_handle dialog, int id) override;
    int GetDlgCtrlID(window_handle window) override;
    void SetWindowTextW(window_handle window, std::u16string_view text) override;
    std::u16string GetWindowTextW(window_handle window) override;
    bool EnableWindow(window_handle window, bool enable) override;
    bool IsWindowEnabled(window_handle window) override;
    bool ShowWindow(window_handle window, int command) override;
    bool IsWindowVisible(window_handle window) override;
    bool IsIconic(window_handle window) override;
    window_rect GetClientRect(window_handle window) override;
    intptr_t SendMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    bool PostMessageW(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    intptr_t DefaultAnswer(window_handle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // Pair each call with EndPaint on the same thread before painting another window, as both use
    // one record per thread.
    paint_context BeginPaint(window_handle window) override;
    void EndPaint(window_handle window, paint_context context) override;
    int GetSystemMetrics(int index) override;
    void DrawIcon(paint_context context, int x, int y, icon_handle icon) override;
    void SetTextColor(paint_context context, uint32_t colour) override;
    void SetBkColor(paint_context context, uint32_t colour) override;
    brush_handle WhiteBrush() override;
    // The icon is shared and owned by the system: loading it again gives the same handle, and
    // callers must not destroy it.
    icon_handle LoadIconResource(int resourceId) override;
    int MessageBoxW(window_handle owner, std::u16string_view text, std::u16string_view caption,
                    uint32_t type) override;
    std::optional<std::u16string> GetOpenFileNameW(window_handle owner, const open_file_request& request) override;
    void OutputDebugStringW(std::u16string_view text) override;

private:
    // Kept as an integer so that this header needs no windows.h; cast back to HINSTANCE where
    // templates and icons are loaded.
    uintptr_t m_Instance;
};
