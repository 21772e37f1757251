#pragma once
// The one QApplication of a desktop test program, on Qt's offscreen platform unless the
// environment names another.
#include <QApplication>

namespace tavisk {

inline QApplication& DesktopTestApplication()
{
    static int argc = 1;
    static char name[] = "tavisk-desktop-test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: tearing Qt down among the exit handlers, after QtTest's own input device
    // has gone, crashes.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

} // namespace tavisk
