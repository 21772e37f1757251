/*
 * Creates the dialog with a fresh connection, hands it to the supplied modal run and returns exit
 * code 0 when that ends.
 */
#include "dialog/UpdateApp.h"

#include <utility>

namespace tavisk {

CUpdateApp::CUpdateApp(const update_dialog_platform& platform, connection_factory makeConnection,
                       modal_run runModal)
    : m_Platform(platform), m_MakeConnection(std::move(makeConnection)), m_RunModal(std::move(runModal))
{
}

bool CUpdateApp::InitInstance()
{
    {
        CUpdateDlg dialog(m_Platform, m_MakeConnection());
        m_pMainWnd = &dialog;
        m_RunModal(dialog);
        // Cleared while the dialog still exists, so the pointer does not outlive it.
        m_pMainWnd = nullptr;
    }
    return false;
}

int CUpdateApp::Run()
{
    InitInstance();
    return 0;
}

} // namespace tavisk
