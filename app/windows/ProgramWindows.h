#pragma once
// The Windows program around the dialog: its window, the clock, the user's language and the
// log beside the executable. Both executables start here; they differ only in the connection
// to the controller.
#include "dialog/UpdateApp.h"

#include <windows.h>

namespace tavisk {

// Lends the dialog's window to the connection for device-change notifications; may be empty.
using notify_window_setter = std::function<void(HWND)>;

int RunUpdateProgram(HINSTANCE instance, CUpdateApp::connection_factory makeConnection,
                     notify_window_setter setNotifyWindow);

} // namespace tavisk
