// tavisk-update-desktop: the firmware updater's window on a Linux desktop.
#include "app/qt/AccessWatch.h"
#include "app/qt/DesktopProgram.h"
#include "record/UsbControllerDescription.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavisk-update-desktop"));
    QApplication::setDesktopFileName(QStringLiteral("org.tavisk.TaviskUpdate"));
    tavisk::desktop_program program;
    program.makeConnection = [](std::function<void(bool)> onAccessCheck) -> std::unique_ptr<tavisk::IControllerConnection> {
        return std::make_unique<tavisk::CAccessWatch>(std::make_unique<tavisk::CHidapiConnection>(),
                                                      std::move(onAccessCheck));
    };
    program.watchDevices = true;
    program.describeController = [](const std::string& path) {
        return tavisk::DescribeUsbController(tavisk::SystemHidapi(), path);
    };
    program.controllerHeld = [](const tavisk::IControllerConnection& connection) {
        return static_cast<const tavisk::CAccessWatch&>(connection).Busy();
    };
    return tavisk::RunDesktopProgram(application, program);
}
