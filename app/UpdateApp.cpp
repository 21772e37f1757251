/*
 * Runs one modal dialog over a newly made connection and clears the main window pointer before the
 * dialog goes out of scope.
 */
#include "app/UpdateApp.h"

#include <utility>

CUpdateApp::CUpdateApp(const update_dialog_platform& platform, connection_factory makeConnection)
    : m_Platform(platform), m_MakeConnection(std::move(makeConnection))
{
}

bool CUpdateApp::InitInstance()
{
    EnableControlContainer();
    {
        CUpdateDlg dialog(m_Platform, m_MakeConnection());
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
    }
    return false;
}
