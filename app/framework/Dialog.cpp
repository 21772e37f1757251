/*
 * Runs a template dialog modally and sorts its messages. The window system attaches a handle and
 * calls WindowProc, which handles MSG_INITDIALOG itself, offers everything else to OnMessage and
 * turns the remaining clicks on OK and Cancel into virtual calls, whose defaults end the run.
 */
#include "app/framework/Dialog.h"

CDialog::CDialog(IWindowSystem& windows, int templateId, CWnd* parent)
    : CWnd(windows, 0), m_TemplateId(templateId), m_pParentWnd(parent)
{
}

// A handle is still set here only when the window did not go through a finished DoModal, which
// clears it so that nothing is destroyed twice.
CDialog::~CDialog()
{
    if (m_hWnd != 0)
        m_Windows->DestroyWindow(m_hWnd);
}

intptr_t CDialog::DoModal()
{
    const window_handle parent = m_pParentWnd != nullptr ? m_pParentWnd->GetSafeHwnd() : 0;
    const intptr_t result = m_Windows->RunModal(*this, m_TemplateId, parent);
    m_hWnd = 0;
    return result;
}

void CDialog::EndDialog(intptr_t result)
{
    m_Windows->EndDialog(m_hWnd, result);
}

CWnd CDialog::GetDlgItem(int id) const
{
    return CWnd(*m_Windows, m_Windows->GetDlgItem(m_hWnd, id));
}

bool CDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    if (message == MSG_INITDIALOG) {
        result = OnInitDialog() ? 1 : 0;
        return true;
    }
    if (OnMessage(message, wParam, lParam, result))
        return true;
    if (message == MSG_COMMAND && HighWord(wParam) == NOTIFY_BUTTON_CLICKED) {
        if (LowWord(wParam) == DIALOG_ID_OK) {
            OnOK();
            result = 0;
            return true;
        }
        if (LowWord(wParam) == DIALOG_ID_CANCEL) {
            OnCancel();
            result = 0;
            return true;
        }
    }
    return false;
}

bool CDialog::OnInitDialog()
{
    DoDataExchange();
    return true;
}

void CDialog::OnOK()
{
    EndDialog(DIALOG_ID_OK);
}

void CDialog::OnCancel()
{
    EndDialog(DIALOG_ID_CANCEL);
}

bool CDialog::OnMessage(uint32_t, uintptr_t, intptr_t, intptr_t&)
{
    return false;
}
