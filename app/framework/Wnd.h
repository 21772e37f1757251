/*
 * Pairs a window handle with the window system that owns it and forwards each operation there with
 * that handle. Calling code therefore stays the same over Win32 windows and the in-memory ones.
 * The object keeps no copy of the window's text or state, so each query asks the window system
 * again.
 */
#pragma once
// A window as the dialog code sees it: a handle and the window system that owns it. Copying a
// CWnd copies the reference, not the window.
#include "app/framework/WindowSystem.h"

class CWnd {
public:
    CWnd() = default;
    CWnd(IWindowSystem& windows, window_handle handle) : m_Windows(&windows), m_hWnd(handle) {}

    window_handle GetSafeHwnd() const { return m_hWnd; }
    // Both parts count: a default-constructed CWnd has neither, and one built with handle 0 has a
    // window system but no window.
    bool IsAttached() const { return m_Windows != nullptr && m_hWnd != 0; }
    // Dereferences without a check, as do the forwarding calls below, so a default-constructed
    // CWnd must not get this far.
    IWindowSystem& Windows() const { return *m_Windows; }

    int GetDlgCtrlID() const { return m_Windows->GetDlgCtrlID(m_hWnd); }
    void SetWindowTextW(std::u16string_view text) const { m_Windows->SetWindowTextW(m_hWnd, text); }
    std::u16string GetWindowTextW() const { return m_Windows->GetWindowTextW(m_hWnd); }
    bool EnableWindow(bool enable) const { return m_Windows->EnableWindow(m_hWnd, enable); }
    bool IsWindowEnabled() const { return m_Windows->IsWindowEnabled(m_hWnd); }
    bool ShowWindow(int command) const { return m_Windows->ShowWindow(m_hWnd, command); }
    bool IsWindowVisible() const { return m_Windows->IsWindowVisible(m_hWnd); }
    bool IsIconic() const { return m_Windows->IsIconic(m_hWnd); }
    window_rect GetClientRect() const { return m_Windows->GetClientRect(m_hWnd); }
    intptr_t SendMessageW(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const
    {
        return m_Windows->SendMessageW(m_hWnd, message, wParam, lParam);
    }
    bool PostMessageW(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0) const
    {
        return m_Windows->PostMessageW(m_hWnd, message, wParam, lParam);
    }
    int MessageBoxW(std::u16string_view text, std::u16string_view caption, uint32_t type) const
    {
        return m_Windows->MessageBoxW(m_hWnd, text, caption, type);
    }

protected:
    // Borrowed, never deleted here: the window system must outlive each CWnd that still uses it.
    IWindowSystem* m_Windows = nullptr;
    window_handle m_hWnd = 0;
};
