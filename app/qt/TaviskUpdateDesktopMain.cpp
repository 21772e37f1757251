// tavisk-update-desktop: the firmware updater's window on a Linux desktop.
#include "app/qt/AccessWatch.h"
#include "app/qt/DesktopCommandLine.h"
#include "app/qt/DesktopProgram.h"
#include "record/UsbControllerDescription.h"

#include <QApplication>

#include <iostream>

int main(int argc, char** argv)
{
    tavisk::CLocaleLanguage language;
    // An answer ends the program here with its exit code, before QApplication looks for a display;
    // no answer means the window is wanted.
    if (const std::optional<int> answered = tavisk::AnswerInformationRequest(
            std::span<char* const>(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)),
            {"tavisk-update-desktop"}, language, std::cout))
        return *answered;
    QApplication application(argc, argv);
    tavisk::PrepareDesktopApplication(application, language);
    tavisk::desktop_program program;
    // The watch takes ownership of the hidapi connection it wraps and is given the callback for
    // access checks.
    program.makeConnection = [](std::function<void(bool)> onAccessCheck) -> std::unique_ptr<tavisk::IControllerConnection> {
        return std::make_unique<tavisk::CAccessWatch>(std::make_unique<tavisk::CHidapiConnection>(),
                                                      std::move(onAccessCheck));
    };
    program.watchDevices = true;
    program.describeController = [](const std::string& path) {
        return tavisk::DescribeUsbController(tavisk::SystemHidapi(), path);
    };
    program.controllerHeld = [](const tavisk::IControllerConnection& connection) {
        // The cast is unchecked: it holds only while makeConnection above returns a CAccessWatch.
        // Another connection type there needs a change here too, or this call is undefined
        // behaviour.
        return static_cast<const tavisk::CAccessWatch&>(connection).Busy();
    };
    return tavisk::RunDesktopProgram(application, program);
}
