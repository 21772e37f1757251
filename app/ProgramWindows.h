#pragma once
// The Windows program around the dialog: the Win32 window system, the clock, the user's
// language and the log beside the executable. Both executables start here; they differ only in
// the connection to the controller.
#include "app/UpdateApp.h"

#include <windows.h>

int RunUpdateProgram(HINSTANCE instance, CUpdateApp::connection_factory makeConnection,
                     std::function<void(window_handle)> setNotifyWindow);
