// TaviskUpdate-emulated.exe: the same dialog with the controller behind the emulator link named
// by the environment variable TAVISK_DEVICE (tcp:HOST:PORT), so that the whole program can be
// driven with no controller attached.
#include "app/windows/ProgramWindows.h"
#include "hid/tcp/EmulatorLink.h"

#include <string>

namespace tavisk {

namespace {

constexpr wchar_t DEVICE_VARIABLE[] = L"TAVISK_DEVICE";
constexpr int EXIT_NO_EMULATOR = 2;

std::string EnvironmentValue(const wchar_t* name)
{
    const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length);
    // Addresses are ASCII; anything else makes the address invalid anyway.
    std::string narrow;
    for (wchar_t c : value)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

} // namespace

} // namespace tavisk

using namespace tavisk;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    const std::string text = EnvironmentValue(DEVICE_VARIABLE);
    std::string why;
    const std::optional<emulator_address> address = ParseEmulatorAddress(text, &why);
    if (!address) {
        const std::string message = "TAVISK_DEVICE must name the emulator as tcp:HOST:PORT, for example "
                                    "tcp:127.0.0.1:5555.\r\n" +
                                    (text.empty() ? std::string("It is not set.") : "\"" + text + "\": " + why);
        MessageBoxA(nullptr, message.c_str(), "Tavisk Update", MB_OK | MB_ICONERROR);
        return EXIT_NO_EMULATOR;
    }
    return RunUpdateProgram(
        instance, [address] { return std::make_unique<CEmulatorLink>(*address); }, {}, {}, {}, {},
        /*pollWhileAbsent=*/true);
}
