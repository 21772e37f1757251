#pragma once
// A dialog built from a template and run modally: the window system delivers its messages to
// WindowProc, which gives them to the derived dialog's message map first and then to the
// dialog's own handling (initialisation, OK and Cancel).
#include "app/framework/Wnd.h"

class CDialog : public CWnd {
public:
    CDialog(IWindowSystem& windows, int templateId, CWnd* parent = nullptr);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the window, runs the dialog until EndDialog and destroys the window; UI thread only.
    intptr_t DoModal();
    void EndDialog(intptr_t result);
    CWnd GetDlgItem(int id) const;
    int TemplateId() const { return m_TemplateId; }

    // For the window system: the dialog's window exists (before MSG_INITDIALOG) or is gone.
    void AttachWindow(window_handle handle) { m_hWnd = handle; }
    void DetachWindow() { m_hWnd = 0; }
    // Every message to the dialog's window, on the UI thread. False lets the window system answer.
    bool WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);

protected:
    // True gives the focus to the first tab stop.
    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    // Enter and Esc (and the close box) end the modal run by default.
    virtual void OnOK();
    virtual void OnCancel();
    // The derived dialog's message map.
    virtual bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);

private:
    int m_TemplateId;
    CWnd* m_pParentWnd;
};
