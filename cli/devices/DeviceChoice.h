#pragma once
// Which controller connection a command line asks for: the emulator link, the built-in virtual
// controller, or a real controller over USB.
#include "cli/messages/ExitCodes.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "hid/hidapi/HidOpenFailure.h"
#include "hid/hidapi/HidapiApi.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

struct device_options {
    std::string device;    // "tcp:HOST:PORT", or empty for USB
    std::string path;      // a USB interface path chosen from `tavisk-update list`
    bool simulate = false; // the built-in virtual controller, in real time
};

struct device_choice {
    // Whatever the connection talks to (the built-in virtual controller); declared first so that
    // it outlives the connection.
    std::shared_ptr<void> keepAlive;
    std::unique_ptr<IControllerConnection> connection;
    std::function<std::string()> openFailureHint;
    // Why the controller is absent, when the connection can tell (see flash_services).
    std::function<std::string()> absenceReason;
    std::function<std::optional<EExitCode>(std::string& message)> confirmController;
};

// How many columns of a name the user gave (an address, a path) a message echoes at most.
constexpr size_t ECHOED_COLUMNS = 100;
// What the user is told about a controller that is attached but could not be opened, with what to
// do about it (the access rule, the other updater); empty when it was not found at all.
std::string OpenFailureHint(const hid_open_failure& failure);

// --all: the path of each attached controller (its first controller collection). Nothing, with
// `why` filled, when several interfaces are attached and the system does not tell which USB device
// each belongs to: --all would then guess, and could update one controller twice at once.
std::optional<std::vector<std::string>> AllControllerPaths(IHidapi& hidapi, std::string& why);

// Nothing, with `error` filled, when the options name no usable connection.
// `hidapi` is the library a USB connection uses; it must outlive the choice.
std::optional<device_choice> ChooseDevice(const device_options& options, IClock& clock, std::string& error,
                                          IHidapi& hidapi = SystemHidapi());

} // namespace tavisk
