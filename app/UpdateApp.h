#pragma once
// The application: runs the main dialog modally and ends when it closes.
#include "app/UpdateDlg.h"
#include "app/framework/WinApp.h"

#include <functional>
#include <memory>

class CUpdateApp : public CWinApp {
public:
    using connection_factory = std::function<std::unique_ptr<IControllerConnection>()>;

    CUpdateApp(const update_dialog_platform& platform, connection_factory makeConnection);
    ~CUpdateApp() override = default;

    // Runs the dialog and returns false, so that the program ends when the dialog has closed.
    bool InitInstance() override;

private:
    update_dialog_platform m_Platform;
    connection_factory m_MakeConnection;
};
