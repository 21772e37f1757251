#pragma once
// The application object: the program is whatever InitInstance does.
#include "app/framework/Wnd.h"

class CWinApp {
public:
    virtual ~CWinApp() = default;

    // False ends the program as soon as it returns.
    virtual bool InitInstance() = 0;

    // Runs the application and gives the process's exit code.
    int Run();

    // Dialogs here host no embedded controls of other programs, so there is nothing to set up;
    // kept so that start-up reads as it always has.
    void EnableControlContainer() {}

    CWnd* m_pMainWnd = nullptr;
};
