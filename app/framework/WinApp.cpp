#include "app/framework/WinApp.h"

int CWinApp::Run()
{
    // An application that returns false from InitInstance has done its work there.
    InitInstance();
    return 0;
}
