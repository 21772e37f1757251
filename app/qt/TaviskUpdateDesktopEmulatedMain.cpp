// tavisk-update-desktop-emulated: the same window with the controller behind the emulator link
// named by the environment variable TAVISK_DEVICE (tcp:HOST:PORT), so that the whole program can
// be driven with no controller attached.
#include "app/qt/DesktopCommandLine.h"
#include "app/qt/DesktopProgram.h"
#include "hid/tcp/EmulatorLink.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr int EXIT_NO_EMULATOR = 2;

constexpr tavisk::desktop_program_name PROGRAM_NAME{
    "tavisk-update-desktop-emulated",
    "The controller is tavisk-emulator's: TAVISK_DEVICE names it as tcp:HOST:PORT,\n"
    "for example tcp:127.0.0.1:5555.\n",
    "手柄由 tavisk-emulator 模拟：TAVISK_DEVICE 以 tcp:主机:端口 指明它，\n"
    "例如 tcp:127.0.0.1:5555。\n"};

} // namespace

int main(int argc, char** argv)
{
    tavisk::CLocaleLanguage language;
    // Answered before QApplication is made, so that a request for information needs no display.
    // The span leaves out the program's name; with argc 0 it is empty, where a plain argc - 1
    // would become a huge size_t.
    if (const std::optional<int> answered = tavisk::AnswerInformationRequest(
            std::span<char* const>(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0)), PROGRAM_NAME, language,
            std::cout))
        return *answered;
    QApplication application(argc, argv);
    tavisk::PrepareDesktopApplication(application, language);
    const char* value = std::getenv("TAVISK_DEVICE");
    // An unset variable and an empty one both become the empty text, which the message below
    // reports as not set; std::string must not be built from a null pointer.
    const std::string text = value != nullptr ? value : "";
    std::string why;
    const std::optional<tavisk::emulator_address> address = tavisk::ParseEmulatorAddress(text, &why);
    if (!address) {
        const std::string message = "TAVISK_DEVICE must name the emulator as tcp:HOST:PORT, for example "
                                    "tcp:127.0.0.1:5555.\n" +
                                    (text.empty() ? std::string("It is not set.") : "\"" + text + "\": " + why);
        // The box needs the QApplication made above, and the program returns only once the user
        // has closed it.
        QMessageBox::critical(nullptr, QStringLiteral("Tavisk Update"), QString::fromStdString(message));
        return EXIT_NO_EMULATOR;
    }
    tavisk::desktop_program program;
    // The lambda keeps its own copy of the address, which the check above has shown to be present,
    // so the dereference holds at each call. The access callback is left unnamed because nothing
    // here calls it.
    program.makeConnection = [address](std::function<void(bool)>) -> std::unique_ptr<tavisk::IControllerConnection> {
        return std::make_unique<tavisk::CEmulatorLink>(*address);
    };
    return tavisk::RunDesktopProgram(application, program);
}
