#pragma once
// The application: runs the main dialog modally and ends when it closes.
#include "dialog/UpdateDlg.h"

#include <functional>
#include <memory>

namespace tavisk {

class CUpdateApp {
public:
    using connection_factory = std::function<std::unique_ptr<IControllerConnection>()>;
    // Shows the dialog and returns when its modal run has ended.
    using modal_run = std::function<void(CUpdateDlg&)>;

    CUpdateApp(const update_dialog_platform& platform, connection_factory makeConnection, modal_run runModal);

    // Runs the dialog and returns false, so that the program ends when the dialog has closed.
    bool InitInstance();
    // The program's exit code.
    int Run();

    // The dialog while it runs; null before and after.
    CUpdateDlg* m_pMainWnd = nullptr;

private:
    update_dialog_platform m_Platform;
    connection_factory m_MakeConnection;
    modal_run m_RunModal;
};

} // namespace tavisk
