/*
 * Turns the device options of a command line into a connection, together with callbacks that
 * explain later why it could not be used. ChooseDevice settles on the virtual controller, an
 * emulator link or USB, in that order, and fills only the callbacks that fit that kind. The
 * callbacks look at the state of things when they are called, not when the choice is made, so they
 * need the connection and the HID library to be still alive. AllControllerPaths is the separate
 * way in for updating everything attached: it yields paths that can be put back into the options
 * one by one.
 */
#include "cli/devices/DeviceChoice.h"

#include "cli/devices/EmulatorReach.h"
#include "cli/devices/SameController.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "hid/hidapi/UdevRule.h"
#include "hid/tcp/EmulatorLink.h"
#include "sim/SimulatedConnection.h"

namespace tavisk {

namespace {

// The longest host name DNS allows, and the longest path the system opens.
constexpr size_t MAX_HOST_NAME_LENGTH = 253;
constexpr size_t MAX_PATH_LENGTH = 4096;

// The commands that install the rule, without the hint's own sentence: the message says it
// already, in the user's language.
std::string InstallCommands()
{
    const std::string hint = UdevRuleInstallHint();
    // The first line of the hint is its sentence and the rest are commands: "Do this:\nA\nB"
    // becomes "A\nB". A hint of one line is returned whole.
    const size_t commands = hint.find('\n');
    return commands == std::string::npos ? hint : hint.substr(commands + 1);
}

// Which program has the controller, as far as the system says.
std::string BusyHolder(const hid_open_failure& failure)
{
    const node_holder& holder = failure.holder;
    // Process 0 stands for a holder that is not known, so this test comes before any message that
    // prints the number.
    if (holder.process == 0)
        return TrFormat("The controller at {} is in use by another program.", failure.path);
    if (holder.program == "tavisk-update")
        return TrFormat("The controller at {} is in use by another tavisk-update (process {}).", failure.path,
                        holder.process);
    // The process can be known without its name; then the number alone is shown.
    if (holder.program.empty())
        return TrFormat("The controller at {} is in use by process {}.", failure.path, holder.process);
    return TrFormat("The controller at {} is in use by {} (process {}).", failure.path, holder.program,
                    holder.process);
}

} // namespace

std::string OpenFailureHint(const hid_open_failure& failure)
{
    // Each case that returns text names the path from the failure record. None and NotFound fall
    // out of the switch to the empty string, which means there is nothing to explain.
    switch (failure.reason) {
    case EHidOpenFailure::NoPermission:
        return TrFormat("The controller is attached at {}, but this user may not open it. Install the access rule {} "
                        "and plug the controller in again:",
                        failure.path, UDEV_RULE_FILE_NAME) +
               "\n" + InstallCommands();
    case EHidOpenFailure::Busy:
        return BusyHolder(failure) + " " +
               Tr("One controller takes one updater at a time: let that one finish (or close it), then try again.");
    case EHidOpenFailure::Other:
        // The system's own message is added after a colon only when there is one, so the sentence
        // does not end in an empty reason.
        return (failure.message.empty() ? TrFormat("The controller at {} could not be opened.", failure.path)
                                        : TrFormat("The controller at {} could not be opened: {}.", failure.path,
                                                   failure.message)) +
               " " + Tr("Close other programs that may use it and plug it in again, holding LB + RB.");
    case EHidOpenFailure::None:
    case EHidOpenFailure::NotFound:
        break;
    }
    return {};
}

std::optional<std::vector<std::string>> AllControllerPaths(IHidapi& hidapi, std::string& why)
{
    // With nothing attached the loop does not run and an empty list is returned, which is a
    // success; the caller decides what no controllers means.
    const std::vector<controller_device> devices = EnumerateControllerDevices(hidapi);
    size_t interfaces = 0;
    bool certain = true;
    std::vector<std::string> paths;
    for (const controller_device& device : devices) {
        interfaces += device.interfaces.size();
        // One device whose grouping is uncertain makes the whole result uncertain.
        certain = certain && device.certain;
        // This relies on each enumerated device having at least one interface; front() on an empty
        // list is undefined.
        paths.push_back(device.interfaces.front().path);
    }
    // A single interface can belong to one controller only, so doubt matters from two on. Two
    // uncertain devices with one interface each give 2 and are refused, as they may be one
    // controller seen twice.
    if (!certain && interfaces > 1) {
        why = TrFormat("{} controller interfaces are attached in update mode, and this system does not tell which "
                       "controller each belongs to; update them one at a time with --path (see `tavisk-update list`)",
                       interfaces);
        return std::nullopt;
    }
    return paths;
}

std::optional<device_choice> ChooseDevice(const device_options& options, IClock& clock, std::string& error,
                                          IHidapi& hidapi)
{
    device_choice choice;
    // The order of these tests is the precedence: simulate wins over a device address, and an
    // address over a path.
    if (options.simulate) {
        controller_config config;
        config.recordReports = false; // a long update would otherwise keep every report
        auto controller = std::make_shared<CVirtualController>(config);
        choice.connection = std::make_unique<CSimulatedConnection>(*controller, clock);
        // The connection is built on a reference to the controller, so the choice has to share
        // ownership of it. The shared pointer to void still destroys it as a CVirtualController.
        choice.keepAlive = controller;
        return choice;
    }
    if (!options.device.empty()) {
        std::string why;
        const std::optional<emulator_address> address = ParseEmulatorAddress(options.device, &why);
        if (!address) {
            error = "--device " + MiddleCut(options.device, ECHOED_COLUMNS) + ": " + why;
            return std::nullopt;
        }
        // No host name is longer; a longer one would only be looked up in vain and echoed.
        if (address->host.size() > MAX_HOST_NAME_LENGTH) {
            error = TrFormat("--device {}: the host name is longer than {} characters",
                             MiddleCut(options.device, ECHOED_COLUMNS), MAX_HOST_NAME_LENGTH);
            return std::nullopt;
        }
        choice.connection = std::make_unique<CEmulatorLink>(*address);
        // The address is copied into the callback because the local one is gone once this function
        // returns. The network is tried only when the callback is called.
        choice.absenceReason = [where = *address] {
            return EmulatorUnreachableReason(where, EMULATOR_CONNECT_TIMEOUT_MS);
        };
        return choice;
    }
    if (options.path.size() > MAX_PATH_LENGTH) {
        error = TrFormat("--path {}: a path is at most {} characters long", MiddleCut(options.path, ECHOED_COLUMNS),
                         MAX_PATH_LENGTH);
        return std::nullopt;
    }
    auto hid = std::make_unique<CHidapiConnection>(hidapi, clock);
    // The plain pointer is taken before ownership moves into the choice. Moving the unique_ptr
    // leaves the object where it is, so the pointer holds as long as the connection lives.
    CHidapiConnection* usb = hid.get();
    // The node as the library lists it: another spelling of it (a link, "..") is the same node.
    if (!options.path.empty())
        usb->RequirePath(ListedNodePath(options.path));
    // This reads the last failure at the time of the call, so it is of use only after an attempt
    // to open.
    choice.openFailureHint = [usb] { return OpenFailureHint(usb->LastOpenFailure()); };
    if (options.path.empty()) {
        // Set only when no path was given, since a path already says which controller is meant. An
        // empty result means go ahead; an exit code means stop and show the message.
        choice.confirmController = [&hidapi](std::string& message) -> std::optional<EExitCode> {
            // Counted by device: one controller can show several interfaces.
            const size_t attached = EnumerateControllerDevices(hidapi).size();
            // None attached also passes: this check is about ambiguity, not absence.
            if (attached <= 1)
                return std::nullopt;
            message = TrFormat("{} controllers are attached in update mode; choose one with --path (see "
                               "`tavisk-update list`)",
                               attached);
            return EExitCode::SeveralControllers;
        };
    }
    choice.connection = std::move(hid);
    return choice;
}

} // namespace tavisk
