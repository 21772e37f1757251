// tavisk-update-desktop-emulated: the same window with the controller behind the emulator link
// named by the environment variable TAVISK_DEVICE (tcp:HOST:PORT), so that the whole program can
// be driven with no controller attached.
#include "app/qt/DesktopProgram.h"
#include "hid/tcp/EmulatorLink.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <string>

namespace {

constexpr int EXIT_NO_EMULATOR = 2;

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const char* value = std::getenv("TAVISK_DEVICE");
    const std::string text = value != nullptr ? value : "";
    std::string why;
    const std::optional<tavisk::emulator_address> address = tavisk::ParseEmulatorAddress(text, &why);
    if (!address) {
        const std::string message = "TAVISK_DEVICE must name the emulator as tcp:HOST:PORT, for example "
                                    "tcp:127.0.0.1:5555.\n" +
                                    (text.empty() ? std::string("It is not set.") : "\"" + text + "\": " + why);
        QMessageBox::critical(nullptr, QStringLiteral("Tavisk Update"), QString::fromStdString(message));
        return EXIT_NO_EMULATOR;
    }
    tavisk::desktop_program program;
    program.makeConnection = [address](std::function<void(bool)>) -> std::unique_ptr<tavisk::IControllerConnection> {
        return std::make_unique<tavisk::CEmulatorLink>(*address);
    };
    return tavisk::RunDesktopProgram(application, program);
}
